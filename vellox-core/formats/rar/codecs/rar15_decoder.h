// The RAR 1.5 method: LZ with adaptive, rank-ordered symbol lists decoded through fixed
// code-length tables, over a 64 KiB window.
#pragma once

#include <cstdint>

#include "formats/rar/codecs/rar_lz_window.h"

namespace vellox::codecs {

// Overrides reset, start_member and decode from RarLzDecoder; unlike the 2.0 and 2.9 decoders it
// declares no drain or flush override.
class Rar15Decoder : public RarLzDecoder {
 public:
  static constexpr size_t kWindow = 1u << 16;

 protected:
  void reset() override;
  Status start_member(bool solid) override;
  Status decode(uint64_t target) override;

 private:
  uint32_t decode_num(uint32_t bits, unsigned start, const uint32_t* dec, const uint32_t* pos);
  void short_lz();
  void long_lz();
  void huff_decode();
  void get_flags();
  // Takes the distance first and then the length, the same order as copy_match; Rar20Decoder::copy
  // takes them the other way round.
  void copy(uint32_t dist, uint32_t len) { copy_match(dist, len); }
  static void rerank(uint16_t* set, uint8_t* num_to_place);
  void init_huff();

  uint16_t ch_set_[256], ch_set_a_[256], ch_set_b_[256], ch_set_c_[256];
  uint8_t place_[256], place_b_[256], place_c_[256];
  uint32_t flag_buf_ = 0, avr_plc_ = 0, avr_plc_b_ = 0, avr_ln1_ = 0, avr_ln2_ = 0, avr_ln3_ = 0;
  uint32_t buf60_ = 0, num_huf_ = 0, st_mode_ = 0, l_count_ = 0;
  int flags_cnt_ = 0;
  uint32_t nhfb_ = 0, nlzb_ = 0, max_dist3_ = 0;
  uint32_t old_dist_[4] = {};
  unsigned old_dist_pos_ = 0;
  uint32_t last_dist_ = 0, last_length_ = 0;
};

}  // namespace vellox::codecs
