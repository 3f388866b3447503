/*
 * Decodes a raw Deflate stream through ISA-L. Each read() call offers the current input chunk to
 * the decoder and returns as soon as any output appears, refilling the chunk while it produces
 * nothing. After the final block, done_ makes every later read return 0 without touching the
 * source.
 */
#include "codecs/inflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>

#include "codecs/chunk_input.h"
#include "codecs/isal_errors.h"
#include "platform/thread_spare.h"

namespace vellox::codecs {

namespace {

class InflateReader : public ByteReader {
 public:
  explicit InflateReader(std::unique_ptr<ByteReader> compressed)
      : in_(std::move(compressed)), state_(take_spare<inflate_state>()) {
    isal_inflate_init(state_.get());
    // Selects raw Deflate with no header, trailer or checksum.
    state_->crc_flag = ISAL_DEFLATE;
  }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (done_ || n == 0) return size_t{0};
    // avail_out is 32-bit, so larger requests are served in parts.
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    state_->next_out = buf;
    state_->avail_out = want;
    for (;;) {
      auto more = in_.fill();
      if (!more) return std::move(more).error();
      size_t before = in_.available();
      state_->next_in = in_.data();
      state_->avail_in = static_cast<uint32_t>(before);
      int rc = isal_inflate(state_.get());
      in_.consume(before - state_->avail_in);
      if (rc < 0) return Error::corrupt(isal_inflate_message(rc));
      size_t produced = want - state_->avail_out;
      // Even when this returns 0, the stream has ended cleanly.
      if (state_->block_state == ISAL_BLOCK_FINISH) {
        done_ = true;
        return produced;
      }
      if (produced > 0) return produced;
      // Nothing came out although input was offered: the decoder wants more than the source has.
      if (in_.exhausted()) return Error::corrupt("Deflate data ends before its final block");
    }
  }

 private:
  ChunkInput in_;
  Spare<inflate_state> state_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> inflate_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<InflateReader>(std::move(compressed));
}

}  // namespace vellox::codecs
