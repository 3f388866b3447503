// The output side shared by the small decoders of PKWARE's early ZIP methods (Shrink, Reduce,
// Implode): literal bytes, copies from a history window that starts out zeroed (their back
// references may reach before the first byte), and a stop at the entry's recorded size, which
// these formats need to know where they end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/lsb_bits.h"

namespace vellox::codecs {

class LzOutput : public ByteReader {
 public:
  LzOutput(std::unique_ptr<ByteReader> source, uint64_t size, std::string method)
      : bits_(std::move(source)), left_(size), window_(kWindow, 0), method_(std::move(method)) {}

  Result<size_t> read(uint8_t* out, size_t n) override {
    size_t done = 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, left_));
    while (done < n) {
      if (pending_pos_ < pending_.size()) {
        put(pending_[pending_pos_++], out, done);
      } else if (copy_len_ > 0) {
        put(window_[(pos_ - copy_dist_) & (kWindow - 1)], out, done);
        copy_len_--;
      } else {
        pending_.clear();
        pending_pos_ = 0;
        if (auto s = step(); !s) return std::move(s).error();
      }
    }
    left_ -= done;
    return done;
  }

 protected:
  static constexpr uint32_t kWindow = 1u << 13;

  // Decodes one more symbol into literal() bytes or one copy().
  virtual Status step() = 0;

  void literal(uint8_t b) { pending_.push_back(b); }
  void copy(uint32_t distance, uint32_t length) {
    copy_dist_ = distance;
    copy_len_ = length;
  }
  // The failure for data that cannot be decoded, or a source that ends before the recorded size.
  Error damaged() {
    if (auto& e = bits_.error(); e) return *e;
    return Error::corrupt(method_ + " 数据已损坏");
  }

  LsbBits bits_;

 private:
  void put(uint8_t b, uint8_t* out, size_t& done) {
    out[done++] = b;
    window_[pos_++ & (kWindow - 1)] = b;
  }

  uint64_t left_;
  std::vector<uint8_t> window_;
  std::string method_;
  std::vector<uint8_t> pending_;
  size_t pending_pos_ = 0;
  uint32_t pos_ = 0, copy_dist_ = 0, copy_len_ = 0;
};

}  // namespace vellox::codecs
