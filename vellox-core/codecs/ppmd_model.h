// What PPMd variants H (ppmd7.cpp: 7z, RAR 3.x) and I (ppmd8.cpp: ZIP method 98) share to the
// bit: the estimator constants, the 6-byte state record and the SEE counter, and the table of the
// sub-allocator's 38 size classes. Everything else of the two models stays apart on purpose:
// contexts, free-list nodes, the allocator's choices and the update rules differ between the
// variants in ways their encoders' output depends on, so each file keeps its own and names the
// other as its twin.
#pragma once

#include <cstdint>

namespace vellox::codecs::ppmd {

constexpr unsigned kUnitSize = 12;
constexpr unsigned kNumIndexes = 38;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7, kPeriodBits = 7;
constexpr uint32_t kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline unsigned get_mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

// A symbol of a context with its count and the context it leads to (may_alias: the same bytes
// are free-list nodes, contexts or state arrays over the model's life).
struct __attribute__((may_alias)) State {
  uint8_t symbol, freq;
  uint16_t successor_low, successor_high;
  uint32_t successor() const { return successor_low | static_cast<uint32_t>(successor_high) << 16; }
  void set_successor(uint32_t v) {
    successor_low = static_cast<uint16_t>(v);
    successor_high = static_cast<uint16_t>(v >> 16);
  }
};
static_assert(sizeof(State) == 6);

// Secondary escape estimation: one adaptive counter.
struct See {
  uint16_t summ;
  uint8_t shift, count;
};

// The size classes: 1, 2, 3, 4 units, then steps of 2, 3 and finally 4 units up to 128.
struct UnitClasses {
  uint8_t indx2units[kNumIndexes] = {};
  uint8_t units2indx[128] = {};
  constexpr UnitClasses() {
    for (unsigned i = 0, k = 0; i < kNumIndexes; i++) {
      unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
      do {
        units2indx[k++] = static_cast<uint8_t>(i);
      } while (--step);
      indx2units[i] = static_cast<uint8_t>(k);
    }
  }
};
inline constexpr UnitClasses kUnitClasses{};

}  // namespace vellox::codecs::ppmd
