// The compressed output of the tar family and of single streams: gzip, bzip2, xz, zstd or LZ4
// around the bytes, or none; bzip2, xz and zstd compress on every core.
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

// A writer for `format` (tar or a compressed tar, or the single stream of the same compressor) at
// the user's `level` 0..9 into `out`, which must outlive it.
Result<std::unique_ptr<StreamWriter>> compressed_writer(ByteWriter& out, Format format, int level);

}  // namespace vellox::tar
