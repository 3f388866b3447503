// Range decoders for the PPMd variant H model. The model (ppmd7.h) is a template over its
// range decoder, so 7z and RAR 3.x share one model and differ only here.
//
// A range decoder for the model offers exactly three calls:
//   uint32_t threshold(uint32_t total);            // the count in [0, total) the next symbol falls on
//   void decode(uint32_t start, uint32_t size);     // consume the interval [start, start+size) of total
//   uint32_t decode_bit(uint32_t size0, uint32_t total);  // binary context: 0 when below size0, else 1;
//                                                   // total is always 1 << 14 (the model's BIN_SCALE)
// threshold() is always followed by one decode() with the same total. The two coders below round
// their binary decisions differently, which is why decode_bit is part of the interface.
//
// Both read their bytes from a RangeInput: a buffered ByteReader that yields zero bytes past the
// end and remembers it (a truncated stream then decodes garbage into a CRC failure, never a hang,
// because callers bound the output by the unpacked size).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "util.h"

namespace vellox::codecs {

class RangeInput {
 public:
  explicit RangeInput(ByteReader& in) : in_(in), buf_(new uint8_t[kChunk]) {}
  uint8_t next() {
    if (pos_ == len_ && !refill()) {
      past_end_++;
      return 0;
    }
    return buf_[pos_++];
  }
  // True once clearly more bytes were wanted than the stream holds: a cut stream. (A decoder
  // may look a few bytes ahead of the last one its encoder flushed.)
  bool overrun() const { return past_end_ > 8 || failure_.has_value(); }
  // The first read failure (I/O, cancellation), if any: decoders report it instead of data errors.
  const std::optional<Error>& failure() const { return failure_; }

 private:
  bool refill();
  ByteReader& in_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0, len_ = 0;
  uint64_t past_end_ = 0;
  bool ended_ = false;
  std::optional<Error> failure_;
};

// 7z's range decoder: 32-bit range and code, a leading zero byte, binary decisions rounded as
// (range >> 14) * size0.
class SevenZipRangeDecoder {
 public:
  explicit SevenZipRangeDecoder(RangeInput& in) : in_(in) {}
  // Reads the five leading bytes; false when the first is not zero (not a 7z PPMd stream).
  bool init();
  uint32_t threshold(uint32_t total) { return code_ / (range_ /= total); }
  void decode(uint32_t start, uint32_t size) {
    code_ -= start * range_;
    range_ *= size;
    normalize();
  }
  uint32_t decode_bit(uint32_t size0, uint32_t total);
  // A finished stream ends with code 0.
  bool finished_ok() const { return code_ == 0; }

 private:
  void normalize() {
    if (range_ < kTop) {
      code_ = (code_ << 8) | in_.next();
      range_ <<= 8;
      if (range_ < kTop) {
        code_ = (code_ << 8) | in_.next();
        range_ <<= 8;
      }
    }
  }
  static constexpr uint32_t kTop = 1u << 24;
  RangeInput& in_;
  uint32_t range_ = 0xFFFFFFFF, code_ = 0;
};

// RAR 3.x's carry-less range decoder (Subbotin's scheme: low, code and range, normalised while
// the top byte of low is settled or the range is too small). RAR's PPMd blocks start it right
// after their block header; init() reads its four leading bytes. PPMd variant I (ppmd8.h, ZIP's
// method 98) codes with the same scheme and decodes through it too.
class Rar3RangeDecoder {
 public:
  explicit Rar3RangeDecoder(RangeInput& in) : in_(in) {}
  void init();
  uint32_t threshold(uint32_t total) {
    // This coder's range may fall below a damaged stream's total: keep it non-zero so the
    // count lands out of range (the model reports a data error) instead of dividing by zero
    // and then normalising a zero range forever.
    range_ /= total;
    if (range_ == 0) range_ = 1;
    return (code_ - low_) / range_;
  }
  void decode(uint32_t start, uint32_t size) {
    low_ += start * range_;
    range_ *= size;
    normalize();
  }
  uint32_t decode_bit(uint32_t size0, uint32_t total) {
    uint32_t count = threshold(total);
    if (count < size0) {
      decode(0, size0);
      return 0;
    }
    decode(size0, total - size0);
    return 1;
  }

 private:
  void normalize();
  static constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
  RangeInput& in_;
  uint32_t low_ = 0, code_ = 0, range_ = 0xFFFFFFFF;
};

}  // namespace vellox::codecs
