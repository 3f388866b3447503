// The decompressed byte stream of a tar-family archive or single compressed file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "model.h"
#include "util.h"

namespace vellox::tar {

// An opened, decompressing input. xz is first decoded whole into a temporary file, which is
// then the stream; the temporary file goes with the value, whatever happened.
class Prepared {
 public:
  ~Prepared() { cleanup(); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  ByteReader& reader() { return decoder_ ? *decoder_ : *file_; }
  const std::optional<std::filesystem::path>& temp() const { return temp_; }
  // Closes the input, then deletes the temporary file if there is one (a failed deletion is ignored).
  void cleanup();

 private:
  Prepared() = default;
  friend Result<std::unique_ptr<Prepared>> prepare(const std::filesystem::path& path, Format format);

  std::optional<std::filesystem::path> temp_;
  std::unique_ptr<FileReader> file_;
  std::unique_ptr<ByteReader> decoder_;
};

// Opens `path` as `format` (one of the tar family or single streams).
Result<std::unique_ptr<Prepared>> prepare(const std::filesystem::path& path, Format format);

// "vellox-stream-{nanoseconds}.tmp" in the system temporary folder.
std::filesystem::path stream_temp_path();

// Decodes the xz file at `path` into `target` (created or truncated); a decoding failure is
// corrupt "xz 解压失败：{}", other failures io. Returns the bytes written.
Result<uint64_t> decode_xz_into(const std::filesystem::path& path, const std::filesystem::path& target,
                                const CancelFlag* cancel = nullptr,
                                const std::function<void(uint64_t)>& on_bytes = {});

}  // namespace vellox::tar
