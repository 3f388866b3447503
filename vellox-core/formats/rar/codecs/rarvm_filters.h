// The RAR 3.x filters. Archives carry filter programs for a virtual machine, but the RAR
// program only ever emits six standard ones; they are recognised by the CRC-32 and length
// of their code and run natively here, so no general virtual machine is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellox::codecs {

enum class RarFilterType : uint8_t { unknown, e8, e8e9, itanium, delta, rgb, audio };

// The filter's memory: blocks are at most this long.
constexpr uint32_t kRarVmMemSize = 0x40000;
constexpr uint32_t kRarVmMemMask = kRarVmMemSize - 1;

// Which standard filter a program is (unknown for anything else, or a bad checksum byte).
RarFilterType identify_rar_filter(const uint8_t* code, size_t size);

// Runs a standard filter over the block at the start of `mem` (kRarVmMemSize + 8 bytes).
// `r` holds the seven initial registers (r[4] the data size, r[6] the block's offset in the
// member). On success `out_offset`/`out_size` locate the filtered bytes inside `mem`.
bool run_rar_filter(RarFilterType type, const uint32_t r[7], std::vector<uint8_t>& mem, uint32_t& out_offset,
                    uint32_t& out_size);

// Bit reader over a filter record's bytes (zeros past the end).
class RarFilterBits {
 public:
  RarFilterBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t peek16() const {
    uint32_t v = 0;
    for (size_t i = 0; i < 3; ++i) {
      size_t at = pos_ / 8 + i;
      v = (v << 8) | (at < size_ ? data_[at] : 0);
    }
    return (v >> (8 - pos_ % 8)) & 0xFFFF;
  }
  void skip(unsigned n) { pos_ += n; }
  // The variable-length numbers of filter records.
  uint32_t number();
  bool past_end(size_t extra_bits = 0) const { return pos_ + extra_bits > size_ * 8; }
  size_t byte_pos() const { return pos_ / 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace vellox::codecs
