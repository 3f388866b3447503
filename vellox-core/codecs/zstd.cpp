#include "codecs/zstd.h"

// ZSTD_getFrameHeader is in libzstd's stable ABI but declared in its "static" section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

#include "codecs/chunk_input.h"

namespace vellox::codecs {

uint64_t zstd_window_of(const uint8_t* head, size_t n) {
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, head, n) != 0 || header.frameType != ZSTD_frame) return uint64_t{1} << kZstdWindowLogMax;
  uint64_t window = std::min<uint64_t>(header.windowSize, uint64_t{1} << kZstdWindowLogMax);
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && header.frameContentSize != ZSTD_CONTENTSIZE_ERROR)
    window = std::min<uint64_t>(window, header.frameContentSize);
  return window;
}

namespace {

Error zstd_error(size_t rc) {
  if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge ||
      ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation)
    return Error::limit(std::string("zstd: ") + ZSTD_getErrorName(rc));
  return Error::corrupt(ZSTD_getErrorName(rc));
}

// libzstd's streaming decoder starts the next frame by itself after one ends (skippable frames
// included); the file ends cleanly only at a frame boundary.
class ZstdReader : public ByteReader {
 public:
  explicit ZstdReader(std::unique_ptr<ByteReader> compressed) : in_(std::move(compressed)), dctx_(ZSTD_createDCtx()) {
    if (dctx_) ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, kZstdWindowLogMax);
  }
  ~ZstdReader() override { ZSTD_freeDCtx(dctx_); }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (!dctx_) return Error::limit("zstd: cannot allocate memory");
    if (done_ || n == 0) return size_t{0};
    ZSTD_outBuffer out{buf, n, 0};
    for (;;) {
      auto more = in_.fill();
      if (!more) return std::move(more).error();
      // A finished frame has flushed everything; asked again it would only hint at the next header.
      if (!*more && started_ && at_frame_end_) {
        done_ = true;
        return size_t{0};
      }
      ZSTD_inBuffer input{in_.data(), in_.available(), 0};
      size_t rc = ZSTD_decompressStream(dctx_, &out, &input);
      in_.consume(input.pos);
      if (ZSTD_isError(rc)) return zstd_error(rc);
      if (input.pos > 0) started_ = true;
      at_frame_end_ = rc == 0;
      if (out.pos > 0) return out.pos;
      if (!*more && !at_frame_end_) return Error::corrupt("zstd data ends unexpectedly");
      if (!*more && !started_) return Error::corrupt("zstd data ends unexpectedly");
    }
  }

 private:
  ChunkInput in_;
  ZSTD_DCtx* dctx_;
  bool done_ = false, started_ = false, at_frame_end_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> zstd_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<ZstdReader>(std::move(compressed));
}

}  // namespace vellox::codecs
