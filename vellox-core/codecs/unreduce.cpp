// Reduce: bytes coded against "follower sets" (the likely successors of the previous byte),
// then a DLE (0x90) escape for copies whose length and distance share bits by the factor.
#include "codecs/lz_output.h"
#include "codecs/pkware_legacy.h"

namespace vellox::codecs {

namespace {

constexpr int kDle = 0x90;

// Bits that index a follower set of n members (a set of one still takes a bit).
int index_bits(int n) {
  int b = 1;
  while ((1 << b) < n) b++;
  return b;
}

class Unreduce : public LzOutput {
 public:
  Unreduce(std::unique_ptr<ByteReader> in, uint64_t size, int factor)
      : LzOutput(std::move(in), size, "Reduce"), factor_(factor) {}

 protected:
  Status step() override {
    if (!sets_read_) VX_TRY(read_sets());
    for (;;) {
      int c = next_byte();
      if (c < 0) return damaged();
      switch (state_) {
        case State::plain:
          if (c == kDle) {
            state_ = State::escaped;
            continue;
          }
          literal(static_cast<uint8_t>(c));
          return {};
        case State::escaped:
          if (c == 0) {
            state_ = State::plain;
            literal(kDle);
            return {};
          }
          code_ = c;
          length_ = c & (0xFF >> factor_);
          state_ = length_ == (0xFF >> factor_) ? State::long_length : State::distance;
          continue;
        case State::long_length:
          length_ += c;
          state_ = State::distance;
          continue;
        case State::distance: {
          uint32_t distance = ((static_cast<uint32_t>(code_) >> (8 - factor_)) << 8) + static_cast<uint32_t>(c) + 1;
          state_ = State::plain;
          copy(distance, static_cast<uint32_t>(length_) + 3);
          return {};
        }
      }
    }
  }

 private:
  enum class State { plain, escaped, long_length, distance };

  Status read_sets() {
    sets_read_ = true;
    for (int j = 255; j >= 0; --j) {
      int n = bits_.take(6);
      if (n < 0) return damaged();
      count_[j] = static_cast<uint8_t>(n);
      for (int k = 0; k < n; ++k) {
        int f = bits_.take(8);
        if (f < 0) return damaged();
        followers_[j][k] = static_cast<uint8_t>(f);
      }
    }
    return {};
  }

  // The next byte of the first stage, or -1.
  int next_byte() {
    int c;
    int n = count_[last_];
    if (n == 0) {
      c = bits_.take(8);
    } else {
      int flag = bits_.take(1);
      if (flag < 0) return -1;
      if (flag) {
        c = bits_.take(8);
      } else {
        int i = bits_.take(index_bits(n));
        if (i < 0 || i >= n) return -1;
        c = followers_[last_][i];
      }
    }
    if (c >= 0) last_ = static_cast<uint8_t>(c);
    return c;
  }

  int factor_;
  bool sets_read_ = false;
  uint8_t count_[256] = {};
  uint8_t followers_[256][64] = {};
  uint8_t last_ = 0;
  State state_ = State::plain;
  int code_ = 0, length_ = 0;
};

}  // namespace

std::unique_ptr<ByteReader> unreduce_reader(std::unique_ptr<ByteReader> compressed, uint64_t size, int factor) {
  return std::make_unique<Unreduce>(std::move(compressed), size, factor);
}

}  // namespace vellox::codecs
