// One ordinary bzip2 stream written on every core: the input is cut into pieces that each fit one
// bzip2 block, workers compress the pieces independently with libbz2, and the blocks are spliced
// bit by bit into a single stream with one header and one combined checksum, which bzip2 reads
// like any other.
#pragma once

#include <memory>

#include "util.h"

namespace vellox::codecs {

class Bzip2BlocksWriter : public ByteWriter {
 public:
  // `level` 1..9 is the block size in units of 100 kB; `out` must outlive the writer.
  Bzip2BlocksWriter(ByteWriter& out, int level, size_t workers);
  ~Bzip2BlocksWriter() override;
  Status write(const uint8_t* p, size_t n) override;
  // Compresses what is left and writes the stream's end marker and combined checksum.
  Status finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vellox::codecs
