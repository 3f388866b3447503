/*
 * Decodes bzip2 through libbz2, initialising one bz_stream per stream and ending it as soon as it
 * reports its end. read() offers the whole unconsumed chunk each time and returns as soon as any
 * output appears. streams_ counts finished streams, which decides whether an empty input or a bad
 * magic is an error or the end.
 */
#include "codecs/bzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "codecs/chunk_input.h"

namespace vellox::codecs {

namespace {

// Unlisted libbz2 codes share the generic message.
const char* bzip2_message(int rc) {
  switch (rc) {
    case BZ_DATA_ERROR_MAGIC: return "not in bzip2 format";
    case BZ_DATA_ERROR: return "bzip2 data is damaged";
    case BZ_MEM_ERROR: return "out of memory while decoding bzip2";
    default: return "bzip2 decoder failure";
  }
}

// One libbz2 decoder per stream; when a stream ends, the next bytes either start another stream
// or, if they are not bzip2 at all, are trailing bytes that end the file (bzip2 ignores them too).
class Bzip2Reader : public ByteReader {
 public:
  explicit Bzip2Reader(std::unique_ptr<ByteReader> compressed) : in_(std::move(compressed)) {}
  ~Bzip2Reader() override { end_stream(); }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (n == 0) return size_t{0};
    // avail_out is unsigned, so one call asks for at most UINT_MAX bytes.
    unsigned want = static_cast<unsigned>(std::min<size_t>(n, UINT_MAX));
    for (;;) {
      if (done_) return size_t{0};
      auto more = in_.fill();
      if (!more) return std::move(more).error();
      if (!active_) {
        if (!*more) {
          // An input holding no stream at all is treated as truncated.
          if (streams_ == 0) return Error::corrupt("bzip2 data ends unexpectedly");
          done_ = true;
          return size_t{0};
        }
        // Any init failure is reported with the out-of-memory message.
        if (BZ2_bzDecompressInit(&strm_, 0, 0) != BZ_OK) return Error::corrupt(bzip2_message(BZ_MEM_ERROR));
        active_ = true;
        stream_started_ = false;
      }
      size_t before = in_.available();
      strm_.next_in = reinterpret_cast<char*>(in_.data());
      strm_.avail_in = static_cast<unsigned>(before);
      strm_.next_out = reinterpret_cast<char*>(buf);
      strm_.avail_out = want;
      int rc = BZ2_bzDecompress(&strm_);
      in_.consume(before - strm_.avail_in);
      size_t produced = want - strm_.avail_out;
      // A bad magic counts as trailing bytes only after at least one full stream, and only before
      // this stream took or gave anything.
      if (rc == BZ_DATA_ERROR_MAGIC && streams_ > 0 && !stream_started_) {
        done_ = true;  // bytes after the last stream that are not a stream
        end_stream();
        return produced;
      }
      if (rc != BZ_OK && rc != BZ_STREAM_END) return Error::corrupt(bzip2_message(rc));
      if (before != strm_.avail_in || produced > 0) stream_started_ = true;
      if (rc == BZ_STREAM_END) {
        // Ending here lets the next pass start a fresh decoder if more input follows.
        end_stream();
        ++streams_;
      }
      if (produced > 0) return produced;
      // No output while the source is spent and a stream is still open means that stream was cut
      // short.
      if (active_ && in_.exhausted()) return Error::corrupt("bzip2 data ends unexpectedly");
    }
  }

 private:
  void end_stream() {
    if (active_) BZ2_bzDecompressEnd(&strm_);
    active_ = false;
  }

  ChunkInput in_;
  bz_stream strm_{};
  bool active_ = false, done_ = false, stream_started_ = false;
  uint64_t streams_ = 0;
};

}  // namespace

std::unique_ptr<ByteReader> bzip2_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<Bzip2Reader>(std::move(compressed));
}

}  // namespace vellox::codecs
