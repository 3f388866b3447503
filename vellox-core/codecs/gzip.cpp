/*
 * Decodes a gzip file of one or more members into one continuous output stream. read() alternates
 * between two phases. In the `between` phase, start_next_member() parses a member header itself.
 * In the `body` phase, one reused ISA-L state inflates the Deflate body and consumes the trailer.
 * When a member's final block finishes, the reader returns to `between`. The first lookup must
 * find a member, while a later lookup that finds none sets `done`, after which every read returns
 * 0.
 */
#include "codecs/gzip.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>

#include "codecs/chunk_input.h"
#include "codecs/isal_errors.h"
#include "platform/thread_spare.h"

namespace vellox::codecs {

namespace {

constexpr uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
constexpr uint8_t kReservedFlags = 0xE0;

Error truncated() { return Error::corrupt("gzip data ends unexpectedly"); }

// Members are decoded one after another: header (parsed here), Deflate body and trailer (ISA-L,
// which checks CRC-32 and ISIZE in its GZIP_NO_HDR_VER mode), then a look for the next member.
class GzipReader : public ByteReader {
 public:
  explicit GzipReader(std::unique_ptr<ByteReader> compressed)
      : in_(std::move(compressed)), state_(take_spare<inflate_state>()) {}

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (n == 0) return size_t{0};
    // avail_out is a 32-bit field, so larger requests are served in parts.
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    for (;;) {
      if (phase_ == Phase::done) return size_t{0};
      if (phase_ == Phase::between) {
        auto next = start_next_member();
        if (!next) return std::move(next).error();
        continue;
      }
      state_->next_out = buf;
      state_->avail_out = want;
      auto more = in_.fill();
      if (!more) return std::move(more).error();
      size_t before = in_.available();
      state_->next_in = in_.data();
      state_->avail_in = static_cast<uint32_t>(before);
      int rc = isal_inflate(state_.get());
      in_.consume(before - state_->avail_in);
      if (rc < 0) return Error::corrupt(isal_inflate_message(rc));
      size_t produced = want - state_->avail_out;
      // Output already produced is returned first, and the next call looks for another member. A
      // member that ends with no output loops straight on.
      if (state_->block_state == ISAL_BLOCK_FINISH) phase_ = Phase::between;
      if (produced > 0) return produced;
      // No output came, the member is still open, and the source has nothing more to offer.
      if (phase_ == Phase::body && in_.exhausted()) return truncated();
    }
  }

 private:
  enum class Phase { between, body, done };

  // At the start of the file a member must follow; after a member, anything that is not a member
  // header (end of file, zero padding, trailing junk) ends the stream as gzip itself treats it.
  Status start_next_member() {
    bool first = !seen_member_;
    auto b1 = in_.next_byte();
    if (!b1) return std::move(b1).error();
    // A negative byte means the source has ended. That is allowed only after a complete member.
    if (*b1 < 0 && !first) {
      phase_ = Phase::done;
      return {};
    }
    if (*b1 != 0x1f) {
      if (first) return *b1 < 0 ? truncated() : Error::corrupt("not in gzip format");
      phase_ = Phase::done;
      return {};
    }
    auto b2 = in_.next_byte();
    if (!b2) return std::move(b2).error();
    if (*b2 != 0x8b) {
      if (first) return *b2 < 0 ? truncated() : Error::corrupt("not in gzip format");
      phase_ = Phase::done;
      return {};
    }
    VX_TRY(read_header_rest());
    isal_inflate_init(state_.get());
    // The header has already been consumed here, so ISA-L is set to begin at the Deflate body and
    // still verify the trailer.
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    seen_member_ = true;
    phase_ = Phase::body;
    return {};
  }

  // Reads the header after the two magic bytes, keeping its CRC for the optional FHCRC check.
  Status read_header_rest() {
    // The header CRC covers every header byte from the first magic byte onward, so the CRC starts
    // from the two bytes that were already read.
    uint32_t crc = crc32_gzip_refl(0, kMagic, 2);
    auto byte = [&]() -> Result<uint8_t> {
      auto b = in_.next_byte();
      if (!b) return std::move(b).error();
      if (*b < 0) return truncated();
      uint8_t v = static_cast<uint8_t>(*b);
      crc = crc32_gzip_refl(crc, &v, 1);
      return v;
    };
    auto skip = [&](size_t count) -> Status {
      for (size_t i = 0; i < count; ++i) VX_TRY(byte());
      return {};
    };
    auto method = byte();
    if (!method) return std::move(method).error();
    if (*method != 8) return Error::corrupt("unknown gzip compression method");
    auto flags = byte();
    if (!flags) return std::move(flags).error();
    if (*flags & kReservedFlags) return Error::corrupt("gzip header has reserved flags set");
    // MTIME takes 4 bytes, followed by one byte each for XFL and OS.
    VX_TRY(skip(6));  // MTIME, XFL, OS
    if (*flags & kFlagExtra) {
      auto lo = byte();
      if (!lo) return std::move(lo).error();
      auto hi = byte();
      if (!hi) return std::move(hi).error();
      // XLEN is little-endian: lo 0x10 and hi 0x01 skip 272 bytes.
      VX_TRY(skip(static_cast<size_t>(*lo) | static_cast<size_t>(*hi) << 8));
    }
    // The file name comes before the comment, and each is zero-terminated.
    for (uint8_t flag : {kFlagName, kFlagComment}) {
      if (!(*flags & flag)) continue;
      for (;;) {
        auto c = byte();
        if (!c) return std::move(c).error();
        if (*c == 0) break;
      }
    }
    if (*flags & kFlagHeaderCrc) {
      // The header CRC is captured before its own two bytes are read. Those bytes are read
      // directly rather than through byte(), so they stay out of the CRC they are compared with,
      // which is its low 16 bits.
      uint16_t expected = static_cast<uint16_t>(crc);
      auto lo = in_.next_byte();
      if (!lo) return std::move(lo).error();
      auto hi = in_.next_byte();
      if (!hi) return std::move(hi).error();
      if (*lo < 0 || *hi < 0) return truncated();
      if ((static_cast<uint16_t>(*lo) | static_cast<uint16_t>(*hi) << 8) != expected)
        return Error::corrupt("gzip header CRC mismatch");
    }
    return {};
  }

  static constexpr uint8_t kMagic[2] = {0x1f, 0x8b};
  ChunkInput in_;
  Spare<inflate_state> state_;
  Phase phase_ = Phase::between;
  bool seen_member_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> gzip_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<GzipReader>(std::move(compressed));
}

}  // namespace vellox::codecs
