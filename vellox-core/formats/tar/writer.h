// Tar members written in order into a byte stream, as GNU tar writes them: a header under the
// stored name (in the caller's charset), the data padded to whole blocks, and at the end the two
// zero blocks that close the archive.
#pragma once

#include <filesystem>
#include <string_view>

#include "model.h"
#include "util.h"

namespace vellox::tar {

class TarWriter {
 public:
  explicit TarWriter(ByteWriter& out) : out_(out) {}
  // One item's header blocks; `link` is the target of a symbolic link, encoded like the name.
  Status header(std::string_view name, Charset charset, char type, uint32_t mode, uint64_t size, int64_t mtime,
                std::string_view link = {});
  // Copies exactly `size` bytes of a source file, then the block padding. A file that grew since
  // it was collected contributes its first `size` bytes; one that shrank fails the operation,
  // since the header already promised `size` bytes and the archive would otherwise be misaligned.
  Status data(ByteReader& in, uint64_t size, const std::filesystem::path& source);
  // The end-of-archive blocks; a failure keeps the sink's error as it is.
  Status end();

 private:
  ByteWriter& out_;
};

}  // namespace vellox::tar
