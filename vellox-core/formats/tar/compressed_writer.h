// The compressed output of the tar family: gzip, bzip2, xz or zstd around the tar bytes, or none.
#pragma once

#include <memory>

#include "model.h"
#include "util.h"

namespace vellox::tar {

class StreamWriter : public ByteWriter {
 public:
  // Flushes the compressor and writes the stream's trailer.
  virtual Status finish() = 0;
};

// A writer for `format` (tar, tar.gz, tar.bz2, tar.xz or tar.zst) at `level` 1..9 into `out`,
// which must outlive it.
Result<std::unique_ptr<StreamWriter>> compressed_writer(ByteWriter& out, Format format, int level);

}  // namespace vellox::tar
