// The 7z writer: one folder (block) per file, [AES-256 →] LZMA2 or Copy, empty files and
// folders as empty streams, and a packed header that is encrypted too when a password is set.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/sevenz/headers.h"
#include "util.h"

namespace vellox::sevenz {

struct WriterOptions {
  // 0: the Copy method; 1..9: LZMA2 at that preset.
  unsigned level = 5;
  // Present (even empty): file data and the header are encrypted with AES-256.
  std::optional<std::string> password;
  // With a password: whether the header is encrypted too (the file data always is).
  bool encrypt_header = true;
  // The caller's cancel flag: the compressing workers give up their block at their next 64 KiB.
  const CancelFlag* cancel = nullptr;
};

class Writer {
 public:
  // Starts the archive on `out` (a fresh file, written from its start).
  static Result<std::unique_ptr<Writer>> start(FileWriter& out, const WriterOptions& options);
  ~Writer();

  // A folder entry; its time and attributes come from `source` when it can be read.
  Status add_folder(const std::string& name, const std::filesystem::path& source);
  // A file entry with the data read from `data` to its end; time and attributes from `source`.
  Status add_file(const std::string& name, const std::filesystem::path& source, ByteReader& data);
  // A symbolic link stored as one: its target as the data, its own time and Unix mode.
  Status add_link(const std::string& name, const std::filesystem::path& source, const std::string& target);
  // A file entry with its time and attributes given rather than read from disk (an entry
  // carried over from another archive), its data read from `data` to its end.
  Status add_file(const FileRecord& meta, ByteReader& data);
  // An entry without data (a folder or an empty file) carried over from another archive.
  Status add_empty(const FileRecord& meta);
  // A block copied from another archive still packed: `folder` as that archive describes it,
  // `pack_sizes` of its packed streams in order, which lie back to back at `offset` of `source`
  // (copied by the kernel, not through our memory), and `members` the file entries it holds, in
  // order (their sizes and CRCs describe the block).
  Status copy_folder(const Folder& folder, const std::vector<uint64_t>& pack_sizes, const RandomAccessFile& source,
                     uint64_t offset, const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes,
                     const std::vector<FileRecord>& members);
  // Writes the header and patches the signature header.
  Status finish();

  struct Impl;

 private:
  explicit Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellox::sevenz
