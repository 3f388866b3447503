// Deflate encoding (RFC 1951) as a byte sink, levels 1 to 9 as zlib defines them, either raw
// (inside ZIP entries) or framed as one gzip stream (RFC 1952: no file name, time field 0).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util.h"

namespace vellox::codecs {

// Compresses everything written to it into `out`; finish() ends the stream.
//
// Raw inputs up to kWholeLimit bytes are held and compressed in one call by libdeflate, which is
// about twice as fast as zlib at the same level and never larger. Longer inputs, gzip streams and
// any input whose content a quick trial shows to be incompressible (media, archives, encrypted
// data) are streamed instead, in blocks of kBlock bytes that zlib compresses independently: each
// block starts from the previous 32 KiB as its preset dictionary, so matches still reach back
// across the boundary, and ends on a byte boundary (a sync flush), so the blocks simply
// concatenate into one valid stream. That is what lets blocks be compressed on every core
// (gzip streams, and raw inputs that pass or are expected to pass kWholeLimit) while the output is written in
// order, with a bounded number of blocks in flight. Inside a block each kSegment is tried at the
// fastest level first, and one that cannot shrink goes into stored blocks (deflateParams level
// 0) instead of through a match search that cannot pay off.
class DeflateWriter : public ByteWriter {
 public:
  enum class Framing { raw, gzip };
  static constexpr size_t kWholeLimit = size_t{16} << 20;
  static constexpr size_t kSegment = size_t{64} << 10;
  static constexpr size_t kBlock = 4 * kSegment;

  // `level` 0 stores everything (gzip framing only; raw streams are at least level 1).
  // `size_hint`: the expected input length, used only to size the buffer.
  DeflateWriter(ByteWriter& out, int level, uint64_t size_hint = 0, Framing framing = Framing::raw);
  ~DeflateWriter() override;
  DeflateWriter(const DeflateWriter&) = delete;
  DeflateWriter& operator=(const DeflateWriter&) = delete;

  Status write(const uint8_t* buf, size_t n) override;
  // Flushes the last block (and for gzip the CRC-32 and length trailer).
  Status finish();

 private:
  Status start_streaming();
  Status emit_block(bool last);

  ByteWriter& out_;
  int level_;
  Framing framing_;
  std::vector<uint8_t> held_;
  bool streaming_ = false;
  bool parallel_ = false;  // blocks may go to workers
  std::vector<uint8_t> dict_;  // the last 32 KiB of the input before the held block
  uint64_t streamed_ = 0;       // input bytes handed to blocks so far
  uint32_t crc_ = 0;            // of those bytes, for the gzip trailer
  struct Blocks;
  std::unique_ptr<Blocks> blocks_;  // the workers, once a block is compressed in parallel
  bool finished_ = false;
};

}  // namespace vellox::codecs
