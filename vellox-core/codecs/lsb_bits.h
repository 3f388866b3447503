// Bits taken least significant first from a byte source, as PKWARE's early methods (Shrink,
// Reduce, Implode) pack them. A failed or exhausted source makes every later read fail too.
#pragma once

#include <cstdint>
#include <optional>

#include "codecs/chunk_input.h"

namespace vellox::codecs {

class LsbBits {
 public:
  explicit LsbBits(std::unique_ptr<ByteReader> source) : in_(std::move(source)) {}

  // The next `count` bits (at most 24) as a number, or -1 when the source ends or fails.
  int take(int count) {
    while (held_ < count) {
      auto b = in_.next_byte();
      if (!b) {
        error_ = std::move(b).error();
        return -1;
      }
      if (*b < 0) return -1;
      buffer_ |= static_cast<uint32_t>(*b) << held_;
      held_ += 8;
    }
    int v = static_cast<int>(buffer_ & ((1u << count) - 1));
    buffer_ >>= count;
    held_ -= count;
    return v;
  }
  // The source's own failure, when a read failed for that reason rather than at its end.
  std::optional<Error>& error() { return error_; }

 private:
  ChunkInput in_;
  uint32_t buffer_ = 0;
  int held_ = 0;
  std::optional<Error> error_;
};

}  // namespace vellox::codecs
