/*
 * Decodes a compressed bit stream of LZ matches and literal bytes, in which every symbol is coded
 * by its rank in adaptive tables that move frequently seen values toward the short codes. decode
 * drives the loop: flag bytes from get_flags pick a literal (huff_decode), a long match (long_lz)
 * or a short match (short_lz) for each step, and each of these reads bits through in_ with peek16
 * and skip and emits bytes through put or copy. Running averages (avr_*), the counters nlzb_ and
 * nhfb_, and the four-entry ring old_dist_ carry over between steps and choose which code tables
 * the next symbol uses. reset sets all of this to its starting values, and start_member clears the
 * flag state at the start of each member.
 */
#include "formats/rar/codecs/rar15_decoder.h"

#include <cstring>

namespace vellox::codecs {

namespace {

// Fixed code-length tables: decode limits (left-aligned) and the first rank of each length.
const uint32_t kDecL1[] = {0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf200, 0xffff};
// kPos* are indexed by code length and give the rank of the first code of that length. The kDec*
// limit lists all end in 0xFFFF, which is above any value decode_num compares against, so its scan
// always stops.
const uint32_t kPosL1[] = {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32};
const uint32_t kDecL2[] = {0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf240, 0xffff};
const uint32_t kPosL2[] = {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36};
const uint32_t kDecHf0[] = {0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff};
const uint32_t kPosHf0[] = {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33};
const uint32_t kDecHf1[] = {0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff};
const uint32_t kPosHf1[] = {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127};
const uint32_t kDecHf2[] = {0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff};
const uint32_t kPosHf2[] = {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0};
const uint32_t kDecHf3[] = {0x800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff};
const uint32_t kPosHf3[] = {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0};
const uint32_t kDecHf4[] = {0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
const uint32_t kPosHf4[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};
// Each table's shortest code length, which decode_num raises by one for every limit the code
// reaches.
constexpr unsigned kStartL1 = 2, kStartL2 = 3, kStartHf0 = 4, kStartHf1 = 5, kStartHf2 = 5, kStartHf3 = 6,
                   kStartHf4 = 8;

// short_lz's length codes: kShortLen* gives each code's bit count and kShortXor* its prefix in the
// top bits of a byte. The entry at index 1 (table 1) or 3 (table 2) is replaced at run time by
// buf60_ + 3.
const uint32_t kShortLen1[] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4, 0};
const uint32_t kShortXor1[] = {0, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe, 0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};
const uint32_t kShortLen2[] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 0};
const uint32_t kShortXor2[] = {0, 0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};

}  // namespace

// Only the top 12 bits count. Example with kDecL1 and start 2: bits 0x7000 passes no limit, so 2
// bits are skipped and the result is (0x7000 >> 14) + kPosL1[2] = 1. Bits 0x9000 pass 0x8000, so 3
// bits are skipped and the result is ((0x9000 - 0x8000) >> 13) + kPosL1[3] = 2.
uint32_t Rar15Decoder::decode_num(uint32_t bits, unsigned start, const uint32_t* dec, const uint32_t* pos) {
  bits &= 0xFFF0;
  unsigned i = 0;
  for (; dec[i] <= bits; ++i) ++start;
  in_.skip(start);
  return ((bits - (i ? dec[i - 1] : 0)) >> (16 - start)) + pos[start];
}

// Keeps each entry's high byte (the value) and writes a count into the low byte in bands of 32:
// entries 0-31 get 7, and so on down to 0 for entries 224-255. num_to_place[c] then holds the
// first index of count c's band, for example 32 for count 6.
void Rar15Decoder::rerank(uint16_t* set, uint8_t* num_to_place) {
  for (int i = 7; i >= 0; --i)
    for (int j = 0; j < 32; ++j, ++set) *set = uint16_t((*set & ~0xFF) | i);
  std::memset(num_to_place, 0, 256);
  for (int i = 6; i >= 0; --i) num_to_place[i] = uint8_t((7 - i) * 32);
}

// Only ch_set_b_ starts in count bands. The others start with count 0 and zeroed place tables, so
// at first every entry moves to place 0. In ch_set_c_, place p holds (256 - p) & 0xFF, so place 0
// holds 0 and place 1 holds 255.
void Rar15Decoder::init_huff() {
  for (unsigned i = 0; i < 256; ++i) {
    ch_set_[i] = ch_set_b_[i] = uint16_t(i << 8);
    ch_set_a_[i] = uint16_t(i);
    ch_set_c_[i] = uint16_t(((~i + 1) & 0xFF) << 8);
  }
  std::memset(place_, 0, sizeof place_);
  std::memset(place_b_, 0, sizeof place_b_);
  std::memset(place_c_, 0, sizeof place_c_);
  rerank(ch_set_b_, place_b_);
}

void Rar15Decoder::reset() {
  avr_plc_b_ = avr_ln1_ = avr_ln2_ = avr_ln3_ = num_huf_ = buf60_ = 0;
  // 0x3500 lies between 0x0DFF and 0x35FF, so the first literals are decoded with the Hf1 table.
  avr_plc_ = 0x3500;
  max_dist3_ = 0x2001;
  nhfb_ = nlzb_ = 0x80;
  for (auto& d : old_dist_) d = 0;
  old_dist_pos_ = 0;
  last_dist_ = last_length_ = 0;
  init_huff();
}

Status Rar15Decoder::start_member(bool) {
  flags_cnt_ = 0;
  flag_buf_ = 0;
  st_mode_ = 0;
  l_count_ = 0;
  // Setting the count to 8 lets decode's pre-decrement use all eight fetched bits before it
  // fetches again.
  if (member_size_ > 0) {
    get_flags();
    flags_cnt_ = 8;
  }
  return Status();
}

// The flag byte is the value at a decoded place in ch_set_c_. Its count is raised, and the entry
// is swapped with the first entry of its old count band. When a count wraps to 0, the table is
// re-banded and the lookup is repeated.
void Rar15Decoder::get_flags() {
  uint32_t place = decode_num(in_.peek16(), kStartHf2, kDecHf2, kPosHf2);
  if (place >= 256) return;  // damaged data: leave the flags as they are
  uint32_t flags, new_place;
  for (;;) {
    flags = ch_set_c_[place];
    flag_buf_ = flags >> 8;
    new_place = place_c_[flags++ & 0xFF]++;
    if ((flags & 0xFF) != 0) break;
    rerank(ch_set_c_, place_c_);
  }
  ch_set_c_[place] = ch_set_c_[new_place];
  ch_set_c_[new_place] = uint16_t(flags);
}

void Rar15Decoder::short_lz() {
  num_huf_ = 0;
  uint32_t bits = in_.peek16();
  // After two repeats in a row, a single bit decides whether the last match is repeated once more.
  if (l_count_ == 2) {
    in_.skip(1);
    if (bits >= 0x8000) {
      copy(last_dist_, last_length_);
      return;
    }
    bits <<= 1;
    l_count_ = 0;
  }
  bits = (bits >> 8) & 0xFF;
  uint32_t len = 0;
  if (avr_ln1_ < 37) {
    for (;; ++len) {
      uint32_t n = len == 1 ? buf60_ + 3 : kShortLen1[len];
      // The mask keeps the top n bits of the byte; for example, n = 1 gives 0x80, so a 0 in the
      // top bit matches code 0.
      if (len >= 15 || ((bits ^ kShortXor1[len]) & (~(0xFFu >> n) & 0xFF)) == 0) {
        in_.skip(n);
        break;
      }
    }
  } else {
    for (;; ++len) {
      uint32_t n = len == 3 ? buf60_ + 3 : kShortLen2[len];
      if (len >= 15 || ((bits ^ kShortXor2[len]) & (~(0xFFu >> n) & 0xFF)) == 0) {
        in_.skip(n);
        break;
      }
    }
  }
  if (len >= 9) {
    if (len == 9) {
      ++l_count_;
      copy(last_dist_, last_length_);
      return;
    }
    if (len == 14) {
      l_count_ = 0;
      len = decode_num(in_.peek16(), kStartL2, kDecL2, kPosL2) + 5;
      uint32_t dist = (in_.peek16() >> 1) | 0x8000;
      in_.skip(15);
      last_length_ = len;
      last_dist_ = dist;
      copy(dist, len);
      return;
    }
    // Codes 10 to 13 reuse a distance from the ring: code 10 takes the newest, code 13 the oldest.
    // Code 10 with a length of 0x101 only toggles buf60_, which changes one code length in the
    // tables above.
    l_count_ = 0;
    uint32_t saved = len;
    uint32_t dist = old_dist_[(old_dist_pos_ - (len - 9)) & 3];
    len = decode_num(in_.peek16(), kStartL1, kDecL1, kPosL1) + 2;
    if (len == 0x101 && saved == 10) {
      buf60_ ^= 1;
      return;
    }
    if (dist > 256) ++len;
    if (dist >= max_dist3_) ++len;
    old_dist_[old_dist_pos_++] = dist;
    old_dist_pos_ &= 3;
    last_length_ = len;
    last_dist_ = dist;
    copy(dist, len);
    return;
  }
  // Codes 0 to 8 take a distance, stored minus one, from ch_set_a_, which moves it one place
  // toward the front.
  l_count_ = 0;
  avr_ln1_ += len;
  avr_ln1_ -= avr_ln1_ >> 4;
  int place = int(decode_num(in_.peek16(), kStartHf2, kDecHf2, kPosHf2) & 0xFF);
  uint32_t dist = ch_set_a_[place];
  if (--place != -1) {
    uint16_t last = ch_set_a_[place];
    ch_set_a_[place + 1] = last;
    ch_set_a_[place] = uint16_t(dist);
  }
  len += 2;
  old_dist_[old_dist_pos_++] = ++dist;
  old_dist_pos_ &= 3;
  last_length_ = len;
  last_dist_ = dist;
  copy(dist, len);
}

void Rar15Decoder::long_lz() {
  num_huf_ = 0;
  // nlzb_ and nhfb_ compete: whichever is larger gets the one-bit flag code in decode. An overflow
  // of either one halves the other.
  nlzb_ += 16;
  if (nlzb_ > 0xFF) {
    nlzb_ = 0x90;
    nhfb_ >>= 1;
  }
  uint32_t old_avr2 = avr_ln2_;
  uint32_t len;
  uint32_t bits = in_.peek16();
  if (avr_ln2_ >= 122) {
    len = decode_num(bits, kStartL2, kDecL2, kPosL2);
  } else if (avr_ln2_ >= 64) {
    len = decode_num(bits, kStartL1, kDecL1, kPosL1);
  } else if (bits < 0x100) {
    len = bits;
    in_.skip(16);
  } else {
    // With fewer than 64 as the average, the length is a unary count of leading zeros: bits 0x2xxx
    // give a length of 2 and skip 3 bits.
    for (len = 0; ((bits << len) & 0x8000) == 0; ++len) {
    }
    in_.skip(len + 1);
  }
  avr_ln2_ += len;
  avr_ln2_ -= avr_ln2_ >> 5;

  bits = in_.peek16();
  uint32_t place;
  if (avr_plc_b_ > 0x28FF)
    place = decode_num(bits, kStartHf2, kDecHf2, kPosHf2);
  else if (avr_plc_b_ > 0x6FF)
    place = decode_num(bits, kStartHf1, kDecHf1, kPosHf1);
  else
    place = decode_num(bits, kStartHf0, kDecHf0, kPosHf0);
  avr_plc_b_ += place;
  avr_plc_b_ -= avr_plc_b_ >> 8;

  uint32_t dist, new_place;
  for (;;) {
    dist = ch_set_b_[place & 0xFF];
    new_place = place_b_[dist++ & 0xFF]++;
    if (!(dist & 0xFF))
      rerank(ch_set_b_, place_b_);
    else
      break;
  }
  ch_set_b_[place & 0xFF] = ch_set_b_[new_place];
  ch_set_b_[new_place] = uint16_t(dist);

  // The ranked entry supplies the high byte. The next byte is appended and the result halved, so
  // only 7 new bits are consumed. Example: entry 0x0300 and next byte 0xAB give 0x3AB >> 1 =
  // 0x1D5.
  dist = ((dist & 0xFF00) | (in_.peek16() >> 8)) >> 1;
  in_.skip(7);

  uint32_t old_avr3 = avr_ln3_;
  if (len != 1 && len != 4) {
    if (len == 0 && dist <= max_dist3_) {
      ++avr_ln3_;
      avr_ln3_ -= avr_ln3_ >> 8;
    } else if (avr_ln3_ > 0) {
      --avr_ln3_;
    }
  }
  len += 3;
  if (dist >= max_dist3_) ++len;
  if (dist <= 256) len += 8;
  // The averages as they stood before this match set the threshold for the next one.
  if (old_avr3 > 0xB0 || (avr_plc_ >= 0x2A00 && old_avr2 < 0x40))
    max_dist3_ = 0x7F00;
  else
    max_dist3_ = 0x2001;
  old_dist_[old_dist_pos_++] = dist;
  old_dist_pos_ &= 3;
  last_length_ = len;
  last_dist_ = dist;
  copy(dist, len);
}

void Rar15Decoder::huff_decode() {
  uint32_t bits = in_.peek16();
  int place;
  if (avr_plc_ > 0x75FF)
    place = int(decode_num(bits, kStartHf4, kDecHf4, kPosHf4));
  else if (avr_plc_ > 0x5DFF)
    place = int(decode_num(bits, kStartHf3, kDecHf3, kPosHf3));
  else if (avr_plc_ > 0x35FF)
    place = int(decode_num(bits, kStartHf2, kDecHf2, kPosHf2));
  else if (avr_plc_ > 0x0DFF)
    place = int(decode_num(bits, kStartHf1, kDecHf1, kPosHf1));
  else
    place = int(decode_num(bits, kStartHf0, kDecHf0, kPosHf0));
  place &= 0xFF;
  // In run mode, a decoded place of 0 with bits of at most 0xFFF is an escape: a set bit leaves
  // run mode, otherwise a match of 3 or 4 bytes follows, with its distance built from Hf2 and 5
  // more bits.
  if (st_mode_) {
    if (place == 0 && bits > 0xFFF) place = 0x100;
    if (--place == -1) {
      bits = in_.peek16();
      in_.skip(1);
      if (bits & 0x8000) {
        num_huf_ = st_mode_ = 0;
        return;
      }
      uint32_t len = (bits & 0x4000) ? 4 : 3;
      in_.skip(1);
      uint32_t dist = decode_num(in_.peek16(), kStartHf2, kDecHf2, kPosHf2);
      dist = (dist << 5) | (in_.peek16() >> 11);
      in_.skip(5);
      copy(dist, len);
      return;
    }
  } else if (num_huf_++ >= 16 && flags_cnt_ == 0) {
    st_mode_ = 1;
  }
  avr_plc_ += uint32_t(place);
  avr_plc_ -= avr_plc_ >> 8;
  nhfb_ += 16;
  if (nhfb_ > 0xFF) {
    nhfb_ = 0x90;
    nlzb_ >>= 1;
  }
  put(uint8_t(ch_set_[place] >> 8));

  uint32_t cur, new_place;
  for (;;) {
    cur = ch_set_[place];
    new_place = place_[cur++ & 0xFF]++;
    // A count above 0xA1 re-bands the whole table instead of letting the count grow further.
    if ((cur & 0xFF) > 0xA1)
      rerank(ch_set_, place_);
    else
      break;
  }
  ch_set_[place] = ch_set_[new_place];
  ch_set_[new_place] = uint16_t(cur);
}

// Overrun input is reported as corrupt data only at the next step. Flag bit 1 picks the event
// favoured by nlzb_ against nhfb_, bits 01 pick the other event, and 00 picks a short match.
Status Rar15Decoder::decode(uint64_t target) {
  while (pos_ < target) {
    if (in_.overrun()) return corrupt("压缩数据被截断");
    if (st_mode_) {
      huff_decode();
      continue;
    }
    if (--flags_cnt_ < 0) {
      get_flags();
      flags_cnt_ = 7;
    }
    if (flag_buf_ & 0x80) {
      flag_buf_ <<= 1;
      if (nlzb_ > nhfb_)
        long_lz();
      else
        huff_decode();
    } else {
      flag_buf_ <<= 1;
      if (--flags_cnt_ < 0) {
        get_flags();
        flags_cnt_ = 7;
      }
      if (flag_buf_ & 0x80) {
        flag_buf_ <<= 1;
        if (nlzb_ > nhfb_)
          huff_decode();
        else
          long_lz();
      } else {
        flag_buf_ <<= 1;
        short_lz();
      }
    }
  }
  return Status();
}

}  // namespace vellox::codecs
