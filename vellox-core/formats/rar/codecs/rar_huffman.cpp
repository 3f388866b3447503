/*
 * Builds the tables that RarHuffman::decode reads. Per-length counts give each length's
 * left-aligned first code (base_), the end of its codes (limit_) and its first slot in symbols_,
 * which holds the used symbols by length and then symbol. Codes of up to kQuick bits are also
 * spread over quick_ and quick_sym_.
 */
#include "formats/rar/codecs/rar_huffman.h"

namespace vellox::codecs {

bool RarHuffman::build(const uint8_t* lengths, unsigned count) {
  unsigned per_len[16] = {};
  for (unsigned i = 0; i < count; ++i) per_len[lengths[i] & 15]++;
  per_len[0] = 0;

  uint32_t code = 0;  // left-aligned in 16 bits
  unsigned index = 0;
  limit_[0] = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    base_[len] = code;
    first_index_[len] = index;
    code += per_len[len] << (16 - len);
    // Over-subscribed: two 1-bit codes reach exactly 0x10000, and a third gives 0x18000 and fails.
    if (code > 0x10000) return false;
    limit_[len] = code;
    index += per_len[len];
  }

  symbols_.assign(index, 0);
  unsigned next[16];
  for (unsigned len = 1; len <= 15; ++len) next[len] = first_index_[len];
  for (unsigned i = 0; i < count; ++i) {
    unsigned len = lengths[i] & 15;
    if (len != 0) symbols_[next[len]++] = uint16_t(i);
  }

  // Codes of up to kQuick bits resolve with one look-up.
  for (unsigned len = 1; len <= kQuick; ++len) {
    for (unsigned k = 0; k < per_len[len]; ++k) {
      uint32_t c = (base_[len] >> (16 - kQuick)) + (k << (kQuick - len));
      uint16_t sym = symbols_[first_index_[len] + k];
      for (uint32_t j = 0; j < (1u << (kQuick - len)); ++j) {
        quick_[c + j] = uint16_t(len << 12);
        quick_sym_[c + j] = sym;
      }
    }
  }
  // limit_[kQuick] bounds the quick range; longer codes start there.
  return true;
}

}  // namespace vellox::codecs
