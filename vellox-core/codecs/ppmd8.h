// PPMd variant I, revision 1 (Shkarin's PPMII as ZIP's method 98 uses it).
//
// Variant I grows out of variant H (ppmd7.h): the same 12-byte units and 38 size classes, the
// same contexts and states addressed by 32-bit offsets into one block. It differs in the details
// that decide every probability (escape estimation, binary contexts, how suffixes are updated)
// and in what happens when the block is full: the stream names a restore method, either
// "restart" (a fresh model, as variant H always does) or "cut off" (prune the tree and keep
// going). Both must happen exactly when the encoder's did, so the allocator's bookkeeping is
// part of the format.
//
// Variant I codes with the carry-less range coder RAR 3.x uses, so the model decodes through
// Rar3RangeDecoder (ppmd_range.h).
//
//   Ppmd8 model;
//   model.allocate(mb << 20);                       // false: outside the limits or out of memory
//   model.init(order, Ppmd8::Restore::cut_off);
//   Rar3RangeDecoder rc(input); rc.init();
//   int sym = model.decode_symbol(rc);              // 0..255, or kEndMark / kDataError
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/ppmd_model.h"
#include "codecs/ppmd_range.h"
#include "util.h"

namespace vellox::codecs {

class Ppmd8 {
 public:
  static constexpr unsigned kMinOrder = 2, kMaxOrder = 16;
  static constexpr uint32_t kMinMemory = 1u << 11;
  static constexpr uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;
  static constexpr int kEndMark = -1, kDataError = -2;
  enum class Restore : unsigned { restart = 0, cut_off = 1 };

  Ppmd8();
  ~Ppmd8();
  Ppmd8(const Ppmd8&) = delete;
  Ppmd8& operator=(const Ppmd8&) = delete;

  // Allocates `size` bytes for the model. False when the size is outside [kMinMemory,
  // kMaxMemory] or the allocation fails.
  bool allocate(uint32_t size);
  // Starts a fresh model of the given order (kMinOrder..kMaxOrder).
  void init(unsigned max_order, Restore restore);
  // One symbol: 0..255, kEndMark (an escape from the order -1 context) or kDataError.
  int decode_symbol(Rar3RangeDecoder& rc);

  using State = ppmd::State;
  struct Context;
  using See = ppmd::See;

 private:
  // Sub-allocator.
  void* alloc_units(unsigned indx);
  void* alloc_units_rare(unsigned indx);
  void* shrink_units(void* old, unsigned old_nu, unsigned new_nu);
  void* move_units_up(void* old, unsigned nu);
  void free_units(void* p, unsigned nu);
  void special_free_unit(void* p);
  void insert_node(void* node, unsigned indx);
  void* remove_node(unsigned indx);
  void split_block(void* p, unsigned old_indx, unsigned new_indx);
  void glue_free_blocks();
  void expand_text_area();
  uint32_t used_memory() const;
  uint32_t ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }
  template <class T>
  T* ptr(uint32_t offset) const {
    return reinterpret_cast<T*>(base_ + offset);
  }
  State* stats(const Context* c) const;
  Context* suffix(const Context* c) const;

  // Model update and restoration.
  void restart_model();
  void restore_model(Context* c1);
  void refresh(Context* c, unsigned old_nu, unsigned scale);
  uint32_t cut_off(Context* c, unsigned order);
  Context* create_successors(bool skip, State* s1, Context* c);
  Context* reduce_order(State* s1, Context* c);
  void update_model();
  void rescale();
  void next_context();
  void update1();
  void update1_0();
  void update2();
  void update_bin();
  See* make_esc_freq(unsigned num_masked, uint32_t* esc_freq);
  uint16_t* bin_prob();

  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0;
  Restore restore_ = Restore::restart;
  int32_t run_length_ = 0, init_rl_ = 0;

  uint32_t size_ = 0, glue_count_ = 0;
  uint8_t* base_ = nullptr;  // allocation start; the text area begins align_offset_ bytes in
  uint8_t* lo_unit_ = nullptr;
  uint8_t* hi_unit_ = nullptr;
  uint8_t* text_ = nullptr;
  uint8_t* units_start_ = nullptr;
  uint32_t align_offset_ = 0;
  std::unique_ptr<uint8_t[]> memory_;

  uint32_t free_list_[38];
  uint32_t stamps_[38];  // blocks on each free list, for the used-memory measure of cut-off
  uint8_t ns2bs_indx_[256], ns2indx_[260];
  See dummy_see_, see_[24][32];
  uint16_t bin_summ_[25][64];
};

// ZIP method 98: a 2-byte little-endian parameter word (bits 0-3 order - 1, bits 4-11 model size
// in MiB - 1, bits 12-15 restore method), then the range-coded symbols. Decodes exactly
// `uncompressed_size` bytes. The model's memory is allocated on the first read; a size above
// `memory_cap` fails that read with the `limit` kind, bad parameters and damaged data with
// `corrupt`.
std::unique_ptr<ByteReader> ppmd8_zip_reader(std::unique_ptr<ByteReader> compressed, uint64_t uncompressed_size,
                                             uint64_t memory_cap);

}  // namespace vellox::codecs
