/*
 * Rebuilds x86 code from 7z's BCJ2 streams. Main bytes are copied out, and after an E8, E9 or 0F
 * 8x opcode one range-coded bit says whether a converted target follows. A converted target is a
 * big-endian absolute address from the call stream (E8) or the jump stream (the others), turned
 * back into a little-endian relative one.
 */
#include "codecs/bcj2.h"

#include <vector>

namespace vellox::codecs {

namespace {

// Buffered byte source; next() is -1 at the end, and a read failure is kept for the caller.
class Input {
 public:
  explicit Input(std::unique_ptr<ByteReader> in) : in_(std::move(in)), buf_(kChunk) {}
  // Refills only when the buffer is spent; after the end or a failure it keeps answering -1
  // without reading again.
  int next() {
    if (pos_ == len_) {
      if (failed_ || eof_) return -1;
      auto r = in_->read(buf_.data(), buf_.size());
      if (!r) {
        error_ = std::move(r).error();
        failed_ = true;
        return -1;
      }
      if (*r == 0) {
        eof_ = true;
        return -1;
      }
      pos_ = 0;
      len_ = *r;
    }
    return buf_[pos_++];
  }
  bool failed() const { return failed_; }
  Error take_error() { return std::move(*error_); }

 private:
  std::unique_ptr<ByteReader> in_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false, failed_ = false;
  std::optional<Error> error_;
};

class Bcj2Reader : public ByteReader {
 public:
  Bcj2Reader(std::unique_ptr<ByteReader> main, std::unique_ptr<ByteReader> call, std::unique_ptr<ByteReader> jump,
             std::unique_ptr<ByteReader> rc, uint64_t size)
      : main_(std::move(main)), call_(std::move(call)), jump_(std::move(jump)), rc_(std::move(rc)), left_(size) {
    // 1024 of 2048 is an even chance, since probabilities are 11-bit, matching the shift by 11 in
    // bound.
    for (auto& p : probs_) p = 1024;
  }

  Result<size_t> read(uint8_t* out, size_t n) override {
    if (!started_) {
      started_ = true;
      // The first read primes the decoder with five bytes of the range-coded stream before any
      // output.
      for (int i = 0; i < 5; i++) {
        int b = rc_.next();
        if (b < 0) return fail(rc_);
        code_ = (code_ << 8) | uint32_t(b);
      }
    }
    size_t done = 0;
    while (done < n && left_ > 0) {
      if (pending_len_ > 0) {
        // Target bytes go out lowest first: pending_len_ 4 picks pending_[0], then 1, 2 and 3.
        out[done++] = pending_[4 - pending_len_--];
        left_--;
        pos_++;
        continue;
      }
      int b = main_.next();
      if (b < 0) return fail(main_);
      out[done++] = uint8_t(b);
      left_--;
      pos_++;
      bool is_jump = (b & 0xFE) == 0xE8 || (prev_ == 0x0F && (b & 0xF0) == 0x80);
      // A branch opcode that is the last output byte decodes no bit.
      if (!is_jump || left_ == 0) {
        prev_ = uint8_t(b);
        continue;
      }
      // Calls use one probability per previous byte; E9 shares one, and conditional jumps share
      // another.
      uint16_t& prob = b == 0xE8 ? probs_[prev_] : b == 0xE9 ? probs_[256] : probs_[257];
      uint32_t bound = (range_ >> 11) * prob;
      if (code_ < bound) {
        range_ = bound;
        prob += (2048 - prob) >> 5;
        prev_ = uint8_t(b);
      } else {
        range_ -= bound;
        code_ -= bound;
        prob -= prob >> 5;
        Input& src_in = b == 0xE8 ? call_ : jump_;
        uint32_t src = 0;
        for (int i = 0; i < 4; i++) {
          int c = src_in.next();
          if (c < 0) return fail(src_in);
          src = (src << 8) | uint32_t(c);
        }
        // Example: with pos_ 0x100 after the E8 and src 0x1234, dest is 0x1234 - 0x104 = 0x1130,
        // sent as 30 11 00 00.
        uint32_t dest = src - (pos_ + 4);
        for (int i = 0; i < 4; i++) pending_[i] = uint8_t(dest >> (8 * i));
        pending_len_ = 4;
        prev_ = uint8_t(dest >> 24);
      }
      // Normalises after each decoded bit, shifting in one byte when range drops below 2^24.
      if (range_ < (1u << 24)) {
        int c = rc_.next();
        if (c < 0) return fail(rc_);
        range_ <<= 8;
        code_ = (code_ << 8) | uint32_t(c);
      }
    }
    return done;
  }

 private:
  // A read error is passed on as it came; a plain end of input is a corrupt error.
  Error fail(Input& in) {
    if (in.failed()) return in.take_error();
    return Error::corrupt("BCJ2 数据提前结束");
  }
  Input main_, call_, jump_, rc_;
  uint64_t left_;
  uint16_t probs_[258];
  uint32_t range_ = 0xFFFFFFFF, code_ = 0, pos_ = 0;
  uint8_t prev_ = 0;
  uint8_t pending_[4] = {};
  int pending_len_ = 0;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> bcj2_reader(std::unique_ptr<ByteReader> main, std::unique_ptr<ByteReader> call,
                                        std::unique_ptr<ByteReader> jump, std::unique_ptr<ByteReader> rc,
                                        uint64_t size) {
  return std::make_unique<Bcj2Reader>(std::move(main), std::move(call), std::move(jump), std::move(rc), size);
}

}  // namespace vellox::codecs
