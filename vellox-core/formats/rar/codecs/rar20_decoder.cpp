/*
 * Decodes RAR 2.0 data into the shared LZ window. start_member reads the Huffman tables unless a
 * solid member can reuse the previous ones. decode then pulls symbols until the window position
 * reaches the target: LZ literals and matches, or, in an audio block, bytes rebuilt by a
 * per-channel adaptive predictor. Code lengths arrive as deltas against old_table_, which reset
 * clears, and each match passes through copy, which keeps a four-entry distance ring and the last
 * match for symbol 256. drain looks one symbol past a member's end for a table switch.
 */
#include "formats/rar/codecs/rar20_decoder.h"

#include <cstdlib>

#include "formats/rar/codecs/rar_lz_tables.h"

namespace vellox::codecs {

using namespace rar_lz;

// Returns to a blank state: an all-zero base for the table deltas, mono audio with fresh
// predictors, and an empty distance history.
void Rar20Decoder::reset() {
  old_table_.fill(0);
  tables_read_ = false;
  audio_block_ = false;
  channels_ = 1;
  cur_channel_ = 0;
  channel_delta_ = 0;
  chan_ = {};
  for (auto& d : old_dist_) d = 0;
  old_dist_pos_ = 0;
  last_dist_ = last_length_ = 0;
}

Status Rar20Decoder::start_member(bool solid) {
  // A solid member keeps the tables the previous one left. A new run, or a solid member before any
  // tables were read, must bring its own.
  if (!solid || !tables_read_) return read_tables();
  return Status();
}

Status Rar20Decoder::read_tables() {
  if (in_.exhausted()) return corrupt("缺少哈夫曼表");
  uint32_t head = in_.peek16();
  // Bit 15 selects the multimedia mode. Bit 14 keeps the previous lengths as the base for the
  // deltas below; when it is clear, the base is all zeros.
  audio_block_ = (head & 0x8000) != 0;
  if (!(head & 0x4000)) old_table_.fill(0);
  in_.skip(2);
  unsigned size;
  if (audio_block_) {
    // Bits 12-13 hold the channel count minus one. For example, 0xF000 gives 4 channels and 4 ×
    // 257 = 1028 lengths, the whole of kMaxTable.
    channels_ = ((head >> 12) & 3) + 1;
    if (cur_channel_ >= channels_) cur_channel_ = 0;
    in_.skip(2);
    size = kAudioSyms * channels_;
  } else {
    size = kMainSyms + kDistSyms + kRepSyms;
  }
  uint8_t bit_lengths[19];
  for (auto& b : bit_lengths) b = uint8_t(in_.bits(4));
  RarHuffman lengths_code;
  if (!lengths_code.build(bit_lengths, 19)) return corrupt("哈夫曼表无效");
  uint8_t table[kMaxTable];
  // Symbols 0-15 add to the old length mod 16 (old 14 with symbol 3 gives 1). Symbol 16 repeats
  // the previous length 3-6 times, 17 writes 3-10 zeros and 18 writes 11-138 zeros. Any run past
  // size is cut off.
  for (unsigned i = 0; i < size;) {
    if (in_.overrun()) return corrupt("哈夫曼表被截断");
    uint16_t sym = lengths_code.decode(in_);
    if (sym == RarHuffman::kInvalid) return corrupt("哈夫曼表无效");
    if (sym < 16) {
      table[i] = uint8_t((sym + old_table_[i]) & 15);
      ++i;
    } else if (sym == 16) {
      if (i == 0) return corrupt("哈夫曼表无效");
      for (unsigned n = in_.bits(2) + 3; n > 0 && i < size; --n, ++i) table[i] = table[i - 1];
    } else {
      unsigned n = sym == 17 ? in_.bits(3) + 3 : in_.bits(7) + 11;
      for (; n > 0 && i < size; --n) table[i++] = 0;
    }
  }
  if (in_.overrun()) return corrupt("哈夫曼表被截断");
  if (audio_block_) {
    for (unsigned c = 0; c < channels_; ++c)
      if (!audio_[c].build(table + c * kAudioSyms, kAudioSyms)) return corrupt("哈夫曼表无效");
  } else if (!main_.build(table, kMainSyms) || !dist_.build(table + kMainSyms, kDistSyms) ||
             !rep_.build(table + kMainSyms + kDistSyms, kRepSyms)) {
    return corrupt("哈夫曼表无效");
  }
  // The base for the next deltas is saved only after every table has built.
  std::copy(table, table + size, old_table_.begin());
  tables_read_ = true;
  return Status();
}

uint8_t Rar20Decoder::decode_audio(int delta) {
  Channel& v = chan_[cur_channel_];
  v.count++;
  v.d4 = v.d3;
  v.d3 = v.d2;
  v.d2 = v.last_delta - v.d1;
  v.d1 = v.last_delta;
  // The prediction is a weighted sum of the last byte times 8 and the recent deltas. With all
  // weights zero and last_char 100 it is 800 >> 3 = 100, so symbol 5 decodes to 95.
  int predicted = 8 * int(v.last_char) + v.k[0] * v.d1 + v.k[1] * v.d2 + v.k[2] * v.d3 + v.k[3] * v.d4 +
                  v.k[4] * channel_delta_;
  predicted = (predicted >> 3) & 0xFF;
  uint32_t ch = uint32_t(predicted - delta);
  int d = int(int8_t(uint8_t(delta))) * 8;
  const int others[5] = {v.d1, v.d2, v.d3, v.d4, channel_delta_};
  // Each dif entry totals the error one weight change would have made: entry 0 for no change, odd
  // entries for lowering k[j], even entries for raising it.
  v.dif[0] += uint32_t(std::abs(d));
  for (int j = 0; j < 5; ++j) {
    v.dif[1 + 2 * j] += uint32_t(std::abs(d - others[j]));
    v.dif[2 + 2 * j] += uint32_t(std::abs(d + others[j]));
  }
  channel_delta_ = v.last_delta = int(int8_t(uint8_t(ch - v.last_char)));
  v.last_char = ch & 0xFF;
  // Every 32 samples, the smallest total picks the adjustment, and all totals restart from zero.
  if ((v.count & 0x1F) == 0) {
    uint32_t min_dif = v.dif[0], best = 0;
    v.dif[0] = 0;
    for (uint32_t j = 1; j < 11; ++j) {
      if (v.dif[j] < min_dif) {
        min_dif = v.dif[j];
        best = j;
      }
      v.dif[j] = 0;
    }
    if (best != 0) {
      int& k = v.k[(best - 1) / 2];
      if (best & 1) {
        if (k >= -16) --k;
      } else if (k < 16) {
        ++k;
      }
    }
  }
  return uint8_t(ch);
}

Status Rar20Decoder::decode(uint64_t target) {
  while (pos_ < target) {
    if (in_.overrun()) return corrupt("压缩数据被截断");
    if (audio_block_) {
      uint16_t sym = audio_[cur_channel_].decode(in_);
      if (sym == 256) {
        VX_TRY(read_tables());
        continue;
      }
      if (sym > 256) return corrupt("符号无效");
      put(decode_audio(int(sym)));
      // Channels interleave byte by byte, so the channel number cycles through 0 to channels_-1.
      if (++cur_channel_ == channels_) cur_channel_ = 0;
      continue;
    }
    uint16_t sym = main_.decode(in_);
    if (sym < 256) {
      put(uint8_t(sym));
    } else if (sym > 269) {
      sym -= 270;
      if (sym >= 28) return corrupt("长度编码无效");
      uint32_t len = kLenBase[sym] + 3;
      if (kLenBits[sym]) len += in_.bits(kLenBits[sym]);
      uint16_t ds = dist_.decode(in_);
      if (ds >= kDistSyms) return corrupt("距离编码无效");
      uint32_t dist = kDist.base[ds] + 1;
      if (kDist.bits[ds]) dist += in_.bits(kDist.bits[ds]);
      // Far matches carry an implied extra length: a distance of 0x3000 adds 1, and 0x40000 or
      // more adds 2.
      if (dist >= 0x2000) {
        ++len;
        if (dist >= 0x40000) ++len;
      }
      copy(len, dist);
    } else if (sym == 269) {
      VX_TRY(read_tables());
    } else if (sym == 256) {
      copy(last_length_, last_dist_);
    } else if (sym < 261) {
      // old_dist_pos_ points past the newest entry, so 257 reuses the most recent distance and 260
      // the fourth most recent.
      uint32_t dist = old_dist_[(old_dist_pos_ - (sym - 256)) & 3];
      uint16_t ls = rep_.decode(in_);
      if (ls >= kRepSyms) return corrupt("长度编码无效");
      uint32_t len = kLenBase[ls] + 2;
      if (kLenBits[ls]) len += in_.bits(kLenBits[ls]);
      if (dist >= 0x101) {
        ++len;
        if (dist >= 0x2000) {
          ++len;
          if (dist >= 0x40000) ++len;
        }
      }
      copy(len, dist);
    } else if (sym < 269) {
      unsigned idx = sym - 261;
      uint32_t dist = kShortBase[idx] + 1 + in_.bits(kShortBits[idx]);
      copy(2, dist);
    } else {
      return corrupt("符号无效");
    }
  }
  return Status();
}

bool Rar20Decoder::drain() {
  // A solid stream may switch tables right after a member's last byte: take them along.
  if (!in_.has_bytes(5)) return true;
  if (audio_block_) {
    uint16_t sym = audio_[cur_channel_].decode(in_);
    if (sym == 256) (void)read_tables();
  } else if (main_.decode(in_) == 269) {
    (void)read_tables();
  }
  return true;
}

}  // namespace vellox::codecs
