// The RAR 2.9 (RAR 3.x and 4.x) method: LZ with Huffman tables, PPMd blocks, and the
// standard filters, over a window of up to 4 MiB.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "formats/rar/codecs/rar_huffman.h"
#include "formats/rar/codecs/rar_lz_window.h"
#include "formats/rar/codecs/rarvm_filters.h"

namespace vellox::codecs {

// The PPMd (variant H) side of the method: set up from a block header, then one symbol at a time.
class Rar29PpmModel {
 public:
  virtual ~Rar29PpmModel() = default;
  // Reads the block header that follows the block-type bit; the escape character may change.
  virtual Status init(RarBitInput& in, int& escape) = 0;
  // The next byte, or -1 when the data is damaged.
  virtual int decode(RarBitInput& in) = 0;
  // Forgets the statistics: the next block must set up a fresh model. Called after damaged
  // data (a half-updated model is not safe to go on with) and where a new solid run begins.
  virtual void invalidate() = 0;
};

// Makes the PPMd model (kept apart so the LZ side builds without it).
std::unique_ptr<Rar29PpmModel> make_rar29_ppm_model(size_t memory_cap);

class Rar29Decoder : public RarLzDecoder {
 public:
  // The largest window the method can address.
  static constexpr size_t kMaxWindow = 4u << 20;
  // The PPMd model's memory above which a member is refused (the format allows 256 MiB).
  explicit Rar29Decoder(size_t ppm_memory_cap = 256u << 20) : ppm_cap_(ppm_memory_cap) {}

 protected:
  void reset() override;
  Status start_member(bool solid) override;
  Status decode(uint64_t target) override;
  Status flush() override;
  bool drain() override;

 private:
  static constexpr unsigned kMainSyms = 299, kDistSyms = 60, kLowDistSyms = 17, kRepSyms = 28;
  static constexpr unsigned kTableSize = kMainSyms + kDistSyms + kLowDistSyms + kRepSyms;

  struct Filter {
    uint64_t start = 0;
    uint32_t length = 0;
    uint32_t r[7] = {};
    RarFilterType type = RarFilterType::unknown;
    bool active = true;
  };

  Status read_tables();
  Status decode_lz(uint64_t target);
  Status decode_ppm(uint64_t target);
  Status read_filter_lz();
  Status read_filter_ppm();
  Status add_filter(uint8_t first, const std::vector<uint8_t>& code);
  void remember_dist(uint32_t dist) {
    old_dist_[3] = old_dist_[2];
    old_dist_[2] = old_dist_[1];
    old_dist_[1] = old_dist_[0];
    old_dist_[0] = dist;
  }
  Status run_filter(Filter& f, uint32_t& out_off, uint32_t& out_size);

  RarHuffman main_, dist_, low_dist_, rep_;
  std::array<uint8_t, kTableSize> old_table_{};
  bool tables_read_ = false;
  uint32_t old_dist_[4] = {};
  uint32_t last_length_ = 0;
  uint32_t prev_low_dist_ = 0, low_dist_repeat_ = 0;

  bool ppm_block_ = false;
  int ppm_escape_ = 2;
  size_t ppm_cap_;
  std::unique_ptr<Rar29PpmModel> ppm_;

  std::vector<RarFilterType> filter_types_;   // filter programs seen since the last reset
  std::vector<uint32_t> filter_lengths_;      // each program's last block length
  uint32_t last_filter_ = 0;
  std::vector<Filter> pending_;               // blocks waiting to be filtered, in order
  std::vector<uint8_t> vm_mem_;
};

}  // namespace vellox::codecs
