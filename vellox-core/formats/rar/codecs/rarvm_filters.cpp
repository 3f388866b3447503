/*
 * Runs the six standard RAR 3.x filters natively once identify_rar_filter has matched a program by
 * its check byte, length and CRC-32. run_rar_filter takes the block at the start of mem and the
 * seven registers and calls one filter. The x86 and IA-64 filters rewrite the block in place.
 * Delta, rgb and audio read the block and write their output right after it, at the masked block
 * size. RarFilterBits::number reads the variable-length numbers of filter records.
 */
#include "formats/rar/codecs/rarvm_filters.h"

#include <cstdlib>
#include <cstring>

#include <isa-l/crc.h>

namespace vellox::codecs {

namespace {

uint32_t get_le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// x86 CALL (and JMP) targets were made absolute by the compressor; make them relative again.
bool run_e8(uint8_t* data, uint32_t size, uint32_t file_offset, bool also_e9) {
  if (size > kRarVmMemSize || size < 4) return false;
  constexpr uint32_t kFileSize = 0x1000000;
  // Stopping at size - 4 keeps the 4-byte read after an opcode inside the block; size < 4 was
  // refused so this cannot wrap.
  for (uint32_t pos = 0; pos < size - 4;) {
    uint8_t b = data[pos++];
    if (b != 0xE8 && !(also_e9 && b == 0xE9)) continue;
    // offset is the member position of the address field, one byte past the opcode.
    uint32_t offset = pos + file_offset;
    uint32_t addr = get_le32(data + pos);
    // A negative address whose sum with offset is non-negative gets kFileSize added. An address
    // below kFileSize gets offset subtracted, e.g. 0x100 at offset 0x50 becomes 0xB0. Any other
    // value is left alone.
    if (addr & 0x80000000u) {
      if (((addr + offset) & 0x80000000u) == 0) put_le32(data + pos, addr + kFileSize);
    } else if ((addr - kFileSize) & 0x80000000u) {
      put_le32(data + pos, addr - offset);
    }
    // Skips the address bytes so they are never taken for opcodes.
    pos += 4;
  }
  return true;
}

uint32_t itanium_bits(const uint8_t* data, uint32_t bit_pos, uint32_t count) {
  // Needs count from 1 to 25, so that the field plus the shift of up to 7 fits the 32 bits read.
  uint32_t v = get_le32(data + bit_pos / 8) >> (bit_pos & 7);
  return v & (0xFFFFFFFFu >> (32 - count));
}

void itanium_set(uint8_t* data, uint32_t value, uint32_t bit_pos, uint32_t count) {
  uint32_t at = bit_pos / 8, shift = bit_pos & 7;
  // keep clears just the field's bits. Each byte step shifts in ones at the top so the bytes
  // beyond the field keep their bits.
  uint32_t keep = ~((0xFFFFFFFFu >> (32 - count)) << shift);
  value <<= shift;
  for (int i = 0; i < 4; ++i) {
    data[at + i] = uint8_t((data[at + i] & keep) | value);
    keep = (keep >> 8) | 0xFF000000u;
    value >>= 8;
  }
}

// IA-64 bundles: branch targets in the instruction slots were made absolute.
bool run_itanium(uint8_t* data, uint32_t size, uint32_t file_offset) {
  if (size > kRarVmMemSize || size < 21) return false;
  static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  // From here on file_offset counts 16-byte bundles; it goes up by one with each bundle.
  file_offset >>= 4;
  for (uint32_t pos = 0; pos < size - 21; pos += 16, data += 16, ++file_offset) {
    // Only the template values 0x10 to 0x1F are looked up; kMasks says which of the three slots to
    // examine.
    int tmpl = (data[0] & 0x1F) - 0x10;
    if (tmpl < 0) continue;
    uint8_t mask = kMasks[tmpl];
    if (mask == 0) continue;
    for (uint32_t slot = 0; slot <= 2; ++slot) {
      if (!(mask & (1u << slot))) continue;
      // Each slot is 41 bits long and follows the 5-bit template.
      uint32_t start = slot * 41 + 5;
      if (itanium_bits(data, start + 37, 4) == 5) {
        uint32_t off = itanium_bits(data, start + 13, 20);
        // The 20-bit field at bit 13 of the slot gets the bundle number subtracted, wrapping
        // within 20 bits.
        itanium_set(data, (off - file_offset) & 0xFFFFF, start + 13, 20);
      }
    }
  }
  return true;
}

// Bytes of each channel were stored as differences, channel after channel.
bool run_delta(uint8_t* mem, uint32_t size, uint32_t channels) {
  if (size > kRarVmMemSize / 2 || channels > 1024 || channels == 0) return false;
  uint32_t src = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    // Input is channel after channel; output is interleaved. With 2 channels and size 6, input
    // bytes 0 to 2 become mem[6], mem[8] and mem[10]. Each value is the previous one minus the
    // stored byte.
    for (uint32_t dst = size + ch; dst < 2 * size; dst += channels) mem[dst] = prev = uint8_t(prev - mem[src++]);
  }
  return true;
}

// 24-bit images: each byte predicted from its left, upper and upper-left neighbours (Paeth),
// then green added back to red and blue.
bool run_rgb(uint8_t* mem, uint32_t size, uint32_t width_reg, uint32_t pos_r) {
  // width_reg below 3 wraps to a huge width, which the check that follows refuses.
  uint32_t width = width_reg - 3;
  if (size > kRarVmMemSize / 2 || size < 3 || width > size || pos_r > 2) return false;
  const uint8_t* src = mem;
  uint8_t* dst = mem + size;
  for (uint32_t ch = 0; ch < 3; ++ch) {
    uint32_t prev = 0;
    for (uint32_t i = ch; i < size; i += 3) {
      uint32_t predicted;
      // The first row has no bytes above it, so only the left neighbour predicts.
      if (i >= width + 3) {
        // upper is the same channel one row back; up_left is the pixel before that.
        const uint8_t* upper = dst + i - width;
        uint32_t up = upper[0], up_left = *(upper - 3);
        predicted = prev + up - up_left;
        int pa = std::abs(int(predicted - prev));
        int pb = std::abs(int(predicted - up));
        int pc = std::abs(int(predicted - up_left));
        if (pa <= pb && pa <= pc)
          predicted = prev;
        else if (pb <= pc)
          predicted = up;
        else
          predicted = up_left;
      } else {
        predicted = prev;
      }
      prev = uint8_t(predicted - *src++);
      dst[i] = uint8_t(prev);
    }
  }
  // pos_r (0 to 2) picks where the triples start; the byte after each start (green) is added to
  // the bytes at i and i + 2.
  for (uint32_t i = pos_r; i + 2 < size; i += 3) {
    uint8_t g = dst[i + 1];
    dst[i] = uint8_t(dst[i] + g);
    dst[i + 2] = uint8_t(dst[i + 2] + g);
  }
  return true;
}

// Sound samples: an adaptive linear predictor per channel.
bool run_audio(uint8_t* mem, uint32_t size, uint32_t channels) {
  if (size > kRarVmMemSize / 2 || channels > 128 || channels == 0) return false;
  const uint8_t* src = mem;
  uint8_t* dst = mem + size;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint32_t prev_byte = 0, prev_delta = 0, dif[7] = {};
    int d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    for (uint32_t i = ch, count = 0; i < size; i += channels, ++count) {
      d3 = d2;
      d2 = int(prev_delta) - d1;
      d1 = int(prev_delta);
      // The coefficient sum uses wrapping unsigned arithmetic; after the shift by 3, only the low
      // 8 bits are kept.
      uint32_t predicted = 8 * prev_byte + uint32_t(k1 * d1 + k2 * d2 + k3 * d3);
      predicted = (predicted >> 3) & 0xFF;
      uint32_t cur = *src++;
      predicted -= cur;
      dst[i] = uint8_t(predicted);
      prev_delta = uint32_t(int(int8_t(uint8_t(predicted - prev_byte))));
      prev_byte = uint8_t(predicted);
      // d is the stored byte, signed and scaled by 8. Each dif entry totals the error a ±1 change
      // of one coefficient would have given.
      int d = int(int8_t(uint8_t(cur))) * 8;
      dif[0] += std::abs(d);
      dif[1] += std::abs(d - d1);
      dif[2] += std::abs(d + d1);
      dif[3] += std::abs(d - d2);
      dif[4] += std::abs(d + d2);
      dif[5] += std::abs(d - d3);
      dif[6] += std::abs(d + d3);
      // Every 32 samples (counts 0, 32, 64 and so on) the smallest total wins; ties keep the lower
      // index. That one coefficient moves one step within -17..16 and every total restarts.
      if ((count & 0x1F) == 0) {
        uint32_t min_dif = dif[0], best = 0;
        dif[0] = 0;
        for (uint32_t j = 1; j < 7; ++j) {
          if (dif[j] < min_dif) {
            min_dif = dif[j];
            best = j;
          }
          dif[j] = 0;
        }
        switch (best) {
          case 1: if (k1 >= -16) --k1; break;
          case 2: if (k1 < 16) ++k1; break;
          case 3: if (k2 >= -16) --k2; break;
          case 4: if (k2 < 16) ++k2; break;
          case 5: if (k3 >= -16) --k3; break;
          case 6: if (k3 < 16) ++k3; break;
          default: break;
        }
      }
    }
  }
  return true;
}

}  // namespace

RarFilterType identify_rar_filter(const uint8_t* code, size_t size) {
  if (size == 0) return RarFilterType::unknown;
  uint8_t x = 0;
  for (size_t i = 1; i < size; ++i) x ^= code[i];
  // code[0] must equal the XOR of all the other bytes; then the length and CRC-32 must both match
  // one entry.
  if (x != code[0]) return RarFilterType::unknown;
  struct Known {
    size_t size;
    uint32_t crc;
    RarFilterType type;
  };
  static const Known kKnown[] = {
      {53, 0xad576887, RarFilterType::e8},     {57, 0x3cd7e57e, RarFilterType::e8e9},
      {120, 0x3769893f, RarFilterType::itanium}, {29, 0x0e06077d, RarFilterType::delta},
      {149, 0x1c2c5dc8, RarFilterType::rgb},   {216, 0xbc85e701, RarFilterType::audio},
  };
  uint32_t crc = crc32_gzip_refl(0, code, size);
  for (const auto& k : kKnown)
    if (k.size == size && k.crc == crc) return k.type;
  return RarFilterType::unknown;
}

bool run_rar_filter(RarFilterType type, const uint32_t r[7], std::vector<uint8_t>& mem, uint32_t& out_offset,
                    uint32_t& out_size) {
  // The zero-filled extra 8 bytes let a filter read a little past the block without leaving the
  // vector.
  if (mem.size() < kRarVmMemSize + 8) mem.resize(kRarVmMemSize + 8, 0);
  uint32_t size = r[4];
  // out_size is the masked size; in-place filters leave out_offset at 0.
  uint32_t block = r[4] & kRarVmMemMask;
  bool ok = false;
  out_offset = 0;
  switch (type) {
    case RarFilterType::e8: ok = run_e8(mem.data(), size, r[6], false); break;
    case RarFilterType::e8e9: ok = run_e8(mem.data(), size, r[6], true); break;
    case RarFilterType::itanium: ok = run_itanium(mem.data(), size, r[6]); break;
    case RarFilterType::delta: ok = run_delta(mem.data(), size, r[0]); out_offset = block; break;
    case RarFilterType::rgb: ok = run_rgb(mem.data(), size, r[0], r[1]); out_offset = block; break;
    case RarFilterType::audio: ok = run_audio(mem.data(), size, r[0]); out_offset = block; break;
    case RarFilterType::unknown: break;
  }
  out_size = block;
  return ok;
}

uint32_t RarFilterBits::number() {
  uint32_t v = peek16();
  // The top two bits choose the form. 00 gives 4 bits (6 consumed): first byte 0x14 yields 5. 01
  // gives 8 bits (10 consumed), or, when the next four bits are zero, 8 bits with the upper 24
  // bits set (14 consumed). 10 gives 16 bits (18 consumed) and 11 gives 32 bits (34 consumed).
  switch (v & 0xC000) {
    case 0:
      skip(6);
      return (v >> 10) & 0xF;
    case 0x4000:
      if ((v & 0x3C00) == 0) {
        skip(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      skip(10);
      return (v >> 6) & 0xFF;
    case 0x8000:
      skip(2);
      v = peek16();
      skip(16);
      return v;
    default: {
      skip(2);
      uint32_t hi = peek16();
      skip(16);
      uint32_t lo = peek16();
      skip(16);
      return (hi << 16) | lo;
    }
  }
}

}  // namespace vellox::codecs
