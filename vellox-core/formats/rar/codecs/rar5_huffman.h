// Canonical Huffman decoding for the RAR 5 LZ decoder: codes up to 15 bits, read most
// significant bit first, shorter codes numerically first; a lookup table for short codes.
#pragma once

#include <cstdint>
#include <cstring>

namespace vellox::codecs {

class Rar5Huffman {
 public:
  static constexpr unsigned kMaxSymbols = 320;
  static constexpr unsigned kQuickBits = 10;
  static constexpr uint32_t kInvalid = 0xFFFF;

  // Builds the code from per-symbol lengths (0 = unused). False for an over-subscribed code.
  bool build(const uint8_t* lengths, unsigned count) {
    unsigned per_len[16] = {};
    for (unsigned i = 0; i < count; ++i) per_len[lengths[i] & 15]++;
    per_len[0] = 0;
    uint32_t code = 0, pos = 0;
    for (unsigned l = 1; l <= 15; ++l) {
      first_code_[l] = code;
      first_pos_[l] = pos;
      code += per_len[l];
      pos += per_len[l];
      if (code > (1u << l)) return false;
      limit_[l] = code << (16 - l);
      code <<= 1;
    }
    unsigned next[16];
    for (unsigned l = 1; l <= 15; ++l) next[l] = first_pos_[l];
    for (unsigned i = 0; i < count; ++i)
      if (lengths[i]) symbols_[next[lengths[i]]++] = static_cast<uint16_t>(i);
    std::memset(quick_, 0, sizeof quick_);
    for (unsigned l = 1; l <= kQuickBits; ++l) {
      for (uint32_t k = 0; k < per_len[l]; ++k) {
        const uint32_t c = first_code_[l] + k;
        const uint32_t from = c << (kQuickBits - l), to = (c + 1) << (kQuickBits - l);
        const uint16_t entry = static_cast<uint16_t>(l << 12 | symbols_[first_pos_[l] + k]);
        for (uint32_t q = from; q < to; ++q) quick_[q] = entry;
      }
    }
    return true;
  }

  // Decodes one symbol from the next 16 bits (left-aligned); returns the symbol and sets the
  // number of bits it took, or kInvalid for bits that begin no code.
  uint32_t decode(uint32_t bits16, unsigned& used) const {
    const uint16_t q = quick_[bits16 >> (16 - kQuickBits)];
    if (q) {
      used = q >> 12;
      return q & 0x0FFF;
    }
    for (unsigned l = kQuickBits + 1; l <= 15; ++l) {
      if (bits16 < limit_[l]) {
        used = l;
        return symbols_[first_pos_[l] + ((bits16 >> (16 - l)) - first_code_[l])];
      }
    }
    return kInvalid;
  }

 private:
  uint32_t limit_[16] = {};
  uint32_t first_code_[16] = {};
  uint32_t first_pos_[16] = {};
  uint16_t symbols_[kMaxSymbols] = {};
  uint16_t quick_[1u << kQuickBits] = {};
};

}  // namespace vellox::codecs
