// Canonical Huffman decoding as RAR 2.0 and 2.9 use it: code lengths up to 15 bits, codes
// assigned in order of length and then symbol.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/rar/codecs/rar_bits.h"

namespace vellox::codecs {

class RarHuffman {
 public:
  static constexpr uint16_t kInvalid = 0xFFFF;

  // False when the lengths describe more codes than fit (damaged data or a wrong key).
  bool build(const uint8_t* lengths, unsigned count);

  // The next symbol, or kInvalid for a code the table does not have.
  uint16_t decode(RarBitInput& in) const {
    uint32_t v = in.peek16();
    if (v < limit_[kQuick]) {
      uint16_t e = quick_[v >> (16 - kQuick)];
      in.skip(e >> 12);
      return quick_sym_[v >> (16 - kQuick)];
    }
    for (unsigned len = kQuick + 1; len <= 15; ++len) {
      if (v < limit_[len]) {
        in.skip(len);
        uint32_t idx = first_index_[len] + ((v - base_[len]) >> (16 - len));
        return symbols_[idx];
      }
    }
    return kInvalid;
  }

 private:
  static constexpr unsigned kQuick = 10;
  uint32_t limit_[16] = {};       // left-aligned end of the codes of each length
  uint32_t base_[16] = {};        // left-aligned first code of each length
  uint32_t first_index_[16] = {}; // index in symbols_ of that first code
  std::vector<uint16_t> symbols_;
  uint16_t quick_[1 << kQuick] = {};      // code length << 12
  uint16_t quick_sym_[1 << kQuick] = {};
};

}  // namespace vellox::codecs
