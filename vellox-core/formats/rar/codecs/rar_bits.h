// The bit input shared by the RAR 1.5, 2.0 and 2.9 decoders: most significant bit first,
// refilled from a ByteReader (the member's packed bytes, possibly through a decryptor).
// Past the real end it reads zeros, so decoders test exhausted()/overrun() between steps
// instead of at every bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "util.h"

namespace vellox::codecs {

class RarBitInput {
 public:
  RarBitInput() : buf_(kBufSize + kSlack, 0) {}

  // Starts reading a member's packed bytes (at most `limit` of them).
  void reset(ByteReader* src, uint64_t limit) {
    src_ = src;
    limit_ = limit;
    consumed_ = 0;
    real_len_ = 0;
    pos_ = 0;
    bit_ = 0;
    eof_ = false;
    overran_ = false;
    failed_.reset();
    fill();
  }

  // The next 16 bits in the low half of the result; zeros past the end.
  uint32_t peek16() {
    if (pos_ + 4 > real_len_) fill();
    const uint8_t* p = buf_.data() + pos_;
    uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return (v << bit_) >> 16;
  }
  void skip(unsigned n) {
    bit_ += n;
    pos_ += bit_ >> 3;
    bit_ &= 7;
  }
  // n from 1 to 16.
  uint32_t bits(unsigned n) {
    uint32_t v = peek16() >> (16 - n);
    skip(n);
    return v;
  }
  void align() {
    if (bit_ != 0) skip(8 - bit_);
  }
  uint8_t byte() { return uint8_t(bits(8)); }

  // Every real byte consumed (the rest would be zero padding).
  bool exhausted() {
    if (pos_ + 4 > real_len_) fill();
    return eof_ && pos_ >= real_len_;
  }
  // Read clearly past the real bytes: the member's data is truncated or damaged.
  bool overrun() {
    if (pos_ + 4 > real_len_) fill();
    return overran_ || (eof_ && pos_ > real_len_ + 4);
  }
  // At least n real bytes remain unread.
  bool has_bytes(size_t n) {
    if (pos_ + 4 > real_len_) fill();
    return !eof_ || real_len_ >= pos_ + n;
  }
  const std::optional<Error>& failure() const { return failed_; }

 private:
  static constexpr size_t kBufSize = 1 << 16;
  static constexpr size_t kSlack = 64;

  void fill() {
    if (!eof_) {
      size_t from = pos_ < real_len_ ? pos_ : real_len_;
      size_t keep = real_len_ - from;
      if (from > 0 && keep > 0) std::memmove(buf_.data(), buf_.data() + from, keep);
      pos_ -= from;
      real_len_ = keep;
      while (real_len_ < kBufSize / 2) {
        size_t want = kBufSize - real_len_;
        if (uint64_t(want) > limit_ - consumed_) want = size_t(limit_ - consumed_);
        if (want == 0 || !src_) {
          eof_ = true;
          break;
        }
        auto r = src_->read(buf_.data() + real_len_, want);
        if (!r.ok()) {
          failed_ = r.error();
          eof_ = true;
          break;
        }
        if (*r == 0) {
          eof_ = true;
          break;
        }
        consumed_ += *r;
        real_len_ += *r;
      }
      std::memset(buf_.data() + real_len_, 0, kSlack);
    }
    if (pos_ + 4 > real_len_ + kSlack) {
      // Far past the end: stay inside the zero padding and remember the overrun.
      pos_ = real_len_ + kSlack - 4;
      overran_ = true;
    }
  }

  ByteReader* src_ = nullptr;
  uint64_t limit_ = 0, consumed_ = 0;
  std::vector<uint8_t> buf_;
  size_t real_len_ = 0, pos_ = 0;
  unsigned bit_ = 0;
  bool eof_ = false, overran_ = false;
  std::optional<Error> failed_;
};

}  // namespace vellox::codecs
