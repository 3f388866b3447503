// Raw Deflate encoding (RFC 1951, no framing) as a byte sink, levels 1 to 9 as zlib defines them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util.h"

namespace vellox::codecs {

// Compresses everything written to it into `out`; finish() ends the stream.
// Inputs up to kWholeLimit bytes are held and compressed in one call by libdeflate, which is
// about twice as fast as zlib at the same level and never larger; longer inputs switch to zlib's
// streaming encoder, so memory stays bounded whatever the size. In that mode each 1 MiB segment
// that a quick trial shows to be incompressible (media, archives, encrypted data) goes into
// stored blocks instead of through a match search that cannot pay off, as zlib itself would
// end up storing it.
class DeflateWriter : public ByteWriter {
 public:
  static constexpr size_t kWholeLimit = size_t{16} << 20;
  static constexpr size_t kSegment = size_t{1} << 20;

  // `size_hint`: the expected input length, used only to size the buffer.
  DeflateWriter(ByteWriter& out, int level, uint64_t size_hint = 0);
  ~DeflateWriter() override;
  DeflateWriter(const DeflateWriter&) = delete;
  DeflateWriter& operator=(const DeflateWriter&) = delete;

  Status write(const uint8_t* buf, size_t n) override;
  Status finish();

 private:
  Status start_streaming();
  Status compress_segment();
  Status pump(const uint8_t* buf, size_t n, int flush);

  ByteWriter& out_;
  int level_;
  std::vector<uint8_t> held_;
  struct Zlib;
  std::unique_ptr<Zlib> zlib_;  // set once the input outgrew kWholeLimit
  bool finished_ = false;
};

}  // namespace vellox::codecs
