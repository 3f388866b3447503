/*
 * Decodes LZ4 frames through one liblz4 decompression context, feeding it input chunks until some
 * output appears. The size hint that LZ4F_decompress returns, 0 once a frame completes, decides
 * whether the end of input is clean.
 */
#include "codecs/lz4.h"

#include <lz4frame.h>

#include "codecs/chunk_input.h"

namespace vellox::codecs {

namespace {

class Lz4Reader : public ByteReader {
 public:
  explicit Lz4Reader(std::unique_ptr<ByteReader> compressed) : in_(std::move(compressed)) {
    // If the context cannot be created, every read() fails with a limit error.
    if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx_, LZ4F_VERSION))) dctx_ = nullptr;
  }
  ~Lz4Reader() override { LZ4F_freeDecompressionContext(dctx_); }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (!dctx_) return Error::limit("LZ4 解码内存不足");
    if (n == 0) return size_t{0};
    for (;;) {
      auto more = in_.fill();
      if (!more) return std::move(more).error();
      if (!*more) {
        // The input may end only where a frame ended (or before any frame began).
        if (hint_ != 0 && started_) return Error::corrupt("LZ4 数据提前结束");
        return size_t{0};
      }
      size_t out_len = n, in_len = in_.available();
      hint_ = LZ4F_decompress(dctx_, buf, &out_len, in_.data(), &in_len, nullptr);
      // in_len now holds the number of bytes the decoder actually took.
      in_.consume(in_len);
      if (LZ4F_isError(hint_)) return Error::corrupt(std::string("LZ4 数据已损坏（") + LZ4F_getErrorName(hint_) + "）");
      started_ = true;
      if (out_len > 0) return out_len;
    }
  }

 private:
  ChunkInput in_;
  LZ4F_dctx* dctx_ = nullptr;
  size_t hint_ = 0;  // 0 once a frame is complete
  bool started_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> lz4_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<Lz4Reader>(std::move(compressed));
}

}  // namespace vellox::codecs
