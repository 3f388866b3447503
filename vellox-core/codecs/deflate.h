// Raw Deflate encoding (RFC 1951, no framing) as a byte sink, levels 1 to 9 as zlib defines them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util.h"

namespace vellox::codecs {

// Compresses everything written to it into `out`; finish() ends the stream.
// Inputs up to kWholeLimit bytes are held and compressed in one call by libdeflate, which is
// several times faster than zlib at the same level and never larger; longer inputs switch to
// zlib's streaming encoder, so memory stays bounded whatever the size.
class DeflateWriter : public ByteWriter {
 public:
  static constexpr size_t kWholeLimit = size_t{16} << 20;

  // `size_hint`: the expected input length, used only to size the buffer.
  DeflateWriter(ByteWriter& out, int level, uint64_t size_hint = 0);
  ~DeflateWriter() override;
  DeflateWriter(const DeflateWriter&) = delete;
  DeflateWriter& operator=(const DeflateWriter&) = delete;

  Status write(const uint8_t* buf, size_t n) override;
  Status finish();

 private:
  Status start_streaming();
  Status pump(const uint8_t* buf, size_t n, int flush);

  ByteWriter& out_;
  int level_;
  std::vector<uint8_t> held_;
  struct Zlib;
  std::unique_ptr<Zlib> zlib_;  // set once the input outgrew kWholeLimit
  bool finished_ = false;
};

}  // namespace vellox::codecs
