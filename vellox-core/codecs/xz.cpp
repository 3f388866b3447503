#include "codecs/xz.h"

#include <lzma.h>

#include <algorithm>

#include "codecs/chunk_input.h"
#include "ordered_pool.h"

namespace vellox::codecs {

namespace {

// Beyond this, the decoder falls back to one thread rather than buffer more blocks in memory.
constexpr uint64_t kXzThreadingMemory = 256ull << 20;

// The texts xz(1) prints for the same conditions.
Error xz_error(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEMLIMIT_ERROR: return Error::limit("Memory usage limit reached");
    case LZMA_MEM_ERROR: return Error::limit("Cannot allocate memory");
    case LZMA_FORMAT_ERROR: return Error::corrupt("File format not recognized");
    case LZMA_OPTIONS_ERROR: return Error::corrupt("Unsupported options");
    case LZMA_DATA_ERROR: return Error::corrupt("Compressed data is corrupt");
    case LZMA_BUF_ERROR: return Error::corrupt("Unexpected end of input");
    default: return Error::corrupt("Internal error (bug)");
  }
}

class XzReader : public ByteReader {
 public:
  explicit XzReader(ByteReader& compressed) : in_(compressed) {
    // Streams written in several blocks (xz -T, and every xz since 5.4 by default) decode on
    // every core; a single-block stream decodes on this thread as before.
    lzma_mt mt{};
    mt.flags = LZMA_CONCATENATED;
    mt.threads = static_cast<uint32_t>(OrderedPool<int>::default_workers());
    mt.memlimit_threading = kXzThreadingMemory;
    mt.memlimit_stop = kXzMemoryLimit;
    init_ = lzma_stream_decoder_mt(&strm_, &mt);
  }
  ~XzReader() override { lzma_end(&strm_); }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (init_ != LZMA_OK) return xz_error(init_);
    if (done_ || n == 0) return size_t{0};
    strm_.next_out = buf;
    strm_.avail_out = n;
    for (;;) {
      auto more = in_.fill();
      if (!more) return std::move(more).error();
      size_t before = in_.available();
      strm_.next_in = in_.data();
      strm_.avail_in = before;
      // With concatenated streams liblzma learns of the end of the file only through FINISH.
      lzma_ret rc = lzma_code(&strm_, *more ? LZMA_RUN : LZMA_FINISH);
      in_.consume(before - strm_.avail_in);
      size_t produced = n - strm_.avail_out;
      if (rc == LZMA_STREAM_END) {
        done_ = true;
        return produced;
      }
      if (rc != LZMA_OK) return xz_error(rc);
      if (produced > 0) return produced;
    }
  }

 private:
  ChunkInput in_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  lzma_ret init_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> xz_reader(ByteReader& compressed) { return std::make_unique<XzReader>(compressed); }

}  // namespace vellox::codecs
