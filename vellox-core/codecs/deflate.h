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
// data) go through zlib's streaming encoder instead, in segments of kSegment bytes: each segment
// is tried at the fastest level first, and one that cannot shrink goes into stored blocks
// (deflateParams level 0) instead of through a match search that cannot pay off; the stream
// switches back to the caller's level where the content compresses again. The output stays one
// valid stream, and memory stays bounded whatever the size.
class DeflateWriter : public ByteWriter {
 public:
  enum class Framing { raw, gzip };
  static constexpr size_t kWholeLimit = size_t{16} << 20;
  static constexpr size_t kSegment = size_t{64} << 10;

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
  Status compress_segment();
  Status switch_level(int level);
  Status pump(const uint8_t* buf, size_t n, int flush);

  ByteWriter& out_;
  int level_;
  Framing framing_;
  std::vector<uint8_t> held_;
  struct Zlib;
  std::unique_ptr<Zlib> zlib_;  // set once the input streams
  bool finished_ = false;
};

}  // namespace vellox::codecs
