/*
 * Decodes Brotli one stream at a time, with a fresh libbrotli decoder per stream that is destroyed
 * once it reports success. Before each stream, start_stream reads up to four bytes. The frame
 * magic means a header to skip; any other bytes are kept in lead_ and fed to the decoder ahead of
 * the chunked input.
 */
#include "codecs/brotli.h"

#include <brotli/decode.h>

#include "codecs/chunk_input.h"

namespace vellox::codecs {

namespace {

constexpr uint32_t kFrameMagic = 0x184D2A50;

class BrotliReader : public ByteReader {
 public:
  explicit BrotliReader(std::unique_ptr<ByteReader> compressed) : in_(std::move(compressed)) {}
  ~BrotliReader() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (n == 0) return size_t{0};
    for (;;) {
      if (!state_) {
        auto started = start_stream();
        if (!started) return std::move(started).error();
        if (!*started) return size_t{0};  // every stream so far ended where it should
      }
      // Lead bytes are offered first; the source is refilled only once they are used up.
      bool from_lead = lead_pos_ < lead_len_;
      bool more = true;
      if (!from_lead) {
        auto filled = in_.fill();
        if (!filled) return std::move(filled).error();
        more = *filled;
      }
      const uint8_t* next_in = from_lead ? lead_ + lead_pos_ : in_.data();
      size_t offered = from_lead ? lead_len_ - lead_pos_ : in_.available();
      size_t avail_in = offered, avail_out = n;
      uint8_t* next_out = buf;
      BrotliDecoderResult r = BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      // Only what the decoder took is consumed, so input after a stream's end stays in the
      // ChunkInput for the next one.
      if (from_lead)
        lead_pos_ += offered - avail_in;
      else
        in_.consume(offered - avail_in);
      size_t got = n - avail_out;
      if (r == BROTLI_DECODER_RESULT_ERROR)
        return Error::corrupt(std::string("Brotli 数据已损坏（") +
                              BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)) + "）");
      if (r == BROTLI_DECODER_RESULT_SUCCESS) {
        BrotliDecoderDestroyInstance(state_);
        state_ = nullptr;
      } else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && !from_lead && !more) {
        return Error::corrupt("Brotli 数据提前结束");
      }
      // A call that yields nothing, such as a finished stream, loops on to the next stream or to
      // the end.
      if (got > 0) return got;
    }
  }

 private:
  // Begins the next stream, passing over a multithreaded writer's header in front of it. False
  // when the input has ended instead.
  Result<bool> start_stream() {
    lead_len_ = lead_pos_ = 0;
    while (lead_len_ < 4) {
      auto c = in_.next_byte();
      if (!c) return std::move(c).error();
      if (*c < 0) break;
      lead_[lead_len_++] = static_cast<uint8_t>(*c);
    }
    // No byte at all means a clean end between streams.
    if (lead_len_ == 0) return false;
    if (lead_len_ == 4 && (lead_[0] | lead_[1] << 8 | lead_[2] << 16 | static_cast<uint32_t>(lead_[3]) << 24) == kFrameMagic) {
      lead_len_ = 0;
      // Example: a little-endian length field of 8 skips the 8 bytes that complete a 16-byte
      // header.
      uint32_t header_len = 0;
      for (int k = 0; k < 4; ++k) {
        auto c = in_.next_byte();
        if (!c) return std::move(c).error();
        if (*c < 0) return Error::corrupt("Brotli 数据提前结束");
        header_len |= static_cast<uint32_t>(*c) << (8 * k);
      }
      for (uint32_t k = 0; k < header_len; ++k) {
        auto c = in_.next_byte();
        if (!c) return std::move(c).error();
        if (*c < 0) return Error::corrupt("Brotli 数据提前结束");
      }
    }
    // Null allocators select libbrotli's default allocation; a null state is reported as a limit
    // error.
    state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state_) return Error::limit("Brotli 解码内存不足");
    return true;
  }

  ChunkInput in_;
  BrotliDecoderState* state_ = nullptr;
  uint8_t lead_[4] = {};  // bytes read while looking for a header, owed to the decoder
  size_t lead_len_ = 0, lead_pos_ = 0;
};

}  // namespace

std::unique_ptr<ByteReader> brotli_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<BrotliReader>(std::move(compressed));
}

}  // namespace vellox::codecs
