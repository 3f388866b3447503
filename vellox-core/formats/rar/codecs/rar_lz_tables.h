// The length and distance codes the RAR 2.0 and 2.9 LZ decoders share: 2.9 only adds twelve
// 18-bit distance slots after the 48 that 2.0 knows.
#pragma once

#include <cstdint>

namespace vellox::codecs::rar_lz {

inline constexpr uint8_t kLenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                         24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                         2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Four slots of 0 extra bits, two each of 1..15, fourteen of 16 (RAR 2.0 stops here) and twelve of 18.
struct DistSlots {
  static constexpr unsigned kCount = 60;
  uint32_t base[kCount] = {};
  uint8_t bits[kCount] = {};
  constexpr DistSlots() {
    constexpr uint8_t kPerWidth[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t dist = 0;
    unsigned slot = 0;
    for (unsigned b = 0; b < 19; ++b)
      for (unsigned k = 0; k < kPerWidth[b]; ++k, ++slot) {
        base[slot] = dist;
        bits[slot] = uint8_t(b);
        dist += 1u << b;
      }
  }
};
inline constexpr DistSlots kDist;

}  // namespace vellox::codecs::rar_lz
