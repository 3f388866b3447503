// The RAR 2.0 method: LZ with Huffman tables over a 1 MiB window, and the multimedia mode
// that codes up to four interleaved audio channels with an adaptive predictor.
#pragma once

#include <array>

#include "formats/rar/codecs/rar_huffman.h"
#include "formats/rar/codecs/rar_lz_window.h"

namespace vellox::codecs {

class Rar20Decoder : public RarLzDecoder {
 public:
  static constexpr size_t kWindow = 1u << 20;

 protected:
  void reset() override;
  Status start_member(bool solid) override;
  Status decode(uint64_t target) override;
  bool drain() override;

 private:
  static constexpr unsigned kMainSyms = 298, kDistSyms = 48, kRepSyms = 28, kAudioSyms = 257;
  static constexpr unsigned kMaxTable = kAudioSyms * 4;

  struct Channel {
    int k[5] = {};
    int d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    int last_delta = 0;
    uint32_t dif[11] = {};
    uint32_t count = 0;
    uint32_t last_char = 0;
  };

  Status read_tables();
  uint8_t decode_audio(int delta);
  void copy(uint32_t len, uint32_t dist) {
    last_dist_ = old_dist_[old_dist_pos_++ & 3] = dist;
    last_length_ = len;
    copy_match(dist, len);
  }

  RarHuffman main_, dist_, rep_;
  std::array<RarHuffman, 4> audio_;
  std::array<uint8_t, kMaxTable> old_table_{};
  bool tables_read_ = false;
  bool audio_block_ = false;
  unsigned channels_ = 1, cur_channel_ = 0;
  int channel_delta_ = 0;
  std::array<Channel, 4> chan_{};
  uint32_t old_dist_[4] = {};
  unsigned old_dist_pos_ = 0;
  uint32_t last_dist_ = 0, last_length_ = 0;
};

}  // namespace vellox::codecs
