// PPMd variant H (Shkarin's PPMII, as 7z's PPMd method and RAR 3.x's PPMd blocks use it).
//
// The model is shared: `Ppmd7` holds the statistics and its own sub-allocator in one block of
// memory of the size the stream names, and decodes symbols through any range decoder that has
// the three calls described in ppmd_range.h (threshold, decode, decode_bit). Two are provided
// there and instantiated here: SevenZipRangeDecoder (7z) and Rar3RangeDecoder (RAR 3.x).
//
// Use from a RAR reader:
//   Ppmd7 model;                       // keep it across PPMd blocks of one solid stream
//   model.allocate(mb << 20);          // false: the size is outside the model's limits
//   model.init(max_order);             // on a block whose flags ask for a reset
//   Rar3RangeDecoder rc(input); rc.init();
//   int sym = model.decode_symbol(rc); // 0..255, or kEndMark / kDataError
//
// Variant I (ppmd8.h, ZIP's method 98) is this model's twin; ppmd_model.h holds what the two share.
//
// The escape-character protocol of RAR (new tables, end of block, LZ matches) sits above this
// and belongs to the RAR reader.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/ppmd_model.h"
#include "codecs/ppmd_range.h"
#include "util.h"

namespace vellox::codecs {

class Ppmd7 {
 public:
  static constexpr unsigned kMinOrder = 2, kMaxOrder = 64;
  static constexpr uint32_t kMinMemory = 1u << 11;
  static constexpr uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;
  static constexpr int kEndMark = -1, kDataError = -2;

  Ppmd7();
  ~Ppmd7();
  Ppmd7(const Ppmd7&) = delete;
  Ppmd7& operator=(const Ppmd7&) = delete;

  // Allocates `size` bytes for the model (kept when the size is unchanged). False when the size
  // is outside [kMinMemory, kMaxMemory] or the allocation fails.
  bool allocate(uint32_t size);
  uint32_t memory_size() const { return size_; }
  // Starts a fresh model of the given order (kMinOrder..kMaxOrder).
  void init(unsigned max_order);
  // One symbol: 0..255, kEndMark (an escape from the order -1 context) or kDataError.
  template <class RangeDecoder>
  int decode_symbol(RangeDecoder& rc);

  using State = ppmd::State;
  struct Context;
  using See = ppmd::See;

 private:
  // Sub-allocator (units of 12 bytes, 38 size classes), as the format fixes it: when the model
  // runs out of memory it restarts, and that moment must match the encoder's.
  void restart_model();
  void* alloc_units(unsigned indx);
  void* alloc_units_rare(unsigned indx);
  void* alloc_context();
  void* shrink_units(void* old, unsigned old_nu, unsigned new_nu);
  void* expand_units(void* old, unsigned old_nu);
  void insert_node(void* node, unsigned indx);
  void* remove_node(unsigned indx);
  void split_block(void* ptr, unsigned old_indx, unsigned new_indx);
  void glue_free_blocks();
  uint32_t ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }
  template <class T>
  T* ptr(uint32_t offset) const { return reinterpret_cast<T*>(base_ + offset); }

  // Model update.
  Context* create_successors(bool skip);
  void update_model();
  void rescale();
  void next_context();
  void update1();
  void update1_0();
  void update2();
  void update_bin(State* s);
  See* make_esc_freq(unsigned num_masked, uint32_t* esc_freq);
  uint16_t* bin_prob(State* s);

  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, hi_bits_flag_ = 0;
  int32_t run_length_ = 0, init_rl_ = 0;

  uint32_t size_ = 0, gluecount_ = 0;
  uint8_t* base_ = nullptr;  // allocation start minus the alignment offset (see allocate)
  uint8_t* lo_unit_ = nullptr;
  uint8_t* hi_unit_ = nullptr;
  uint8_t* text_ = nullptr;
  uint8_t* units_start_ = nullptr;
  uint32_t align_offset_ = 0;
  std::unique_ptr<uint8_t[]> memory_;

  uint32_t free_list_[38];
  uint8_t ns2indx_[256], ns2bs_indx_[256], hb2flag_[256];
  See dummy_see_, see_[25][16];
  uint16_t bin_summ_[128][64];
};

// The 7z PPMd coder: props are order (1 byte) and memory size (4 bytes, little-endian).
// Output stops after `size` bytes. A memory size above `memory_cap` is the `limit` kind.
Result<std::unique_ptr<ByteReader>> ppmd7_reader(std::unique_ptr<ByteReader> in, unsigned order, uint32_t memory,
                                                 uint64_t size, uint64_t memory_cap);

}  // namespace vellox::codecs
