// RAR 4 and RAR 5 archives: listing, testing and extraction through our RAR reader
// (formats/rar), whose errors become engine errors with texts of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/rar/reader.h"
#include "input/archive_source.h"
#include "model.h"
#include "util.h"

namespace vellox::rar_engine {

Result<ArchiveInfo> list(const ArchiveSource& source, const OpenOptions& options);
Result<Summary> test(const ArchiveSource& source, const OpenOptions& options);
Result<Summary> extract(const ArchiveSource& source, const ExtractOptions& options,
                        const CancelFlag& cancel, const ProgressSink& progress);

// Opens the archive; an absent or empty password opens it without one.
Result<std::unique_ptr<rar::Archive>> open(const ArchiveSource& source,
                                           const std::optional<std::string>& password);

// A stored member name in the engine's form: "/" separators, no trailing "/".
std::string entry_name(std::string_view stored);

// The writer that receives one member's bytes: stops at the cancel flag, takes at most one
// chunk per call, and reports every count it wrote.
class ProgressWriter : public rar::Sink {
 public:
  ProgressWriter(const CancelFlag& cancel, std::function<void(uint64_t)> on_bytes, ByteWriter& out)
      : cancel_(cancel), on_bytes_(std::move(on_bytes)), out_(out) {}
  Result<size_t> write(const uint8_t* data, size_t n) override;

 private:
  const CancelFlag& cancel_;
  std::function<void(uint64_t)> on_bytes_;
  ByteWriter& out_;
};

}  // namespace vellox::rar_engine
