// PPMd variant I, revision 1. The layout follows the format exactly: contexts, states and free
// blocks share one block addressed by 32-bit offsets, and which block an allocation returns
// decides when the model fills up and what cut-off keeps, so the allocator's choices must be
// the encoder's.
//
// Its twin is ppmd7.cpp (variant H). Their allocators, contexts and update steps look alike but
// differ in details each encoder's output depends on (node layout and gluing, escape and binary
// estimators, cut-off), so they stay apart to stay bit-exact; what is identical to the bit is in
// ppmd_model.h.
//
// Hostile streams cannot steer the model anywhere a real encoder could not: a stream only picks
// symbols, and every sequence of symbols is one some input would have produced. What damage can
// do is make the range decoder land outside a context's total; that is a data error.
#include "codecs/ppmd8.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace vellox::codecs {

using namespace ppmd;

namespace {

constexpr uint32_t kEmptyNode = 0xFFFFFFFF;

// Context flags: the context was rescaled; it holds a symbol of 0x40 or above; the symbol that
// led into it was 0x40 or above. They select among the binary and escape estimators.
constexpr uint8_t kFlagRescaled = 0x04, kFlagHighSymbol = 0x08, kFlagHighPrevious = 0x10;

inline uint8_t high_flag(uint8_t symbol) { return symbol >= 0x40 ? kFlagHighSymbol : 0; }

}  // namespace

// The records inside the model's memory (may_alias: the same bytes are free-list nodes,
// contexts or state arrays over the model's life).
struct __attribute__((may_alias)) Ppmd8::Context {
  uint8_t num_stats;  // symbols - 1; 0 keeps the only state inline, over summ_freq and stats
  uint8_t flags;
  uint16_t summ_freq;
  uint32_t stats, suffix;
  State* one_state() { return reinterpret_cast<State*>(reinterpret_cast<uint8_t*>(this) + 2); }
};

namespace {

// A free block. Its stamp (kEmptyNode) tells free blocks from used ones when neighbours are
// merged and when the text area grows: no context or state array starts with four 0xFF bytes.
struct __attribute__((may_alias)) Node {
  uint32_t stamp;
  uint32_t next;
  uint32_t nu;
};

static_assert(sizeof(Ppmd8::Context) == 12);
static_assert(sizeof(Node) == kUnitSize);

}  // namespace

#define I2U(indx) (kUnitClasses.indx2units[indx])
#define U2I(nu) (kUnitClasses.units2indx[(nu) - 1])
#define U2B(nu) (static_cast<uint32_t>(nu) * kUnitSize)

Ppmd8::Ppmd8() {
  unsigned i, k, m;
  ns2bs_indx_[0] = 0 << 1;
  ns2bs_indx_[1] = 1 << 1;
  std::memset(ns2bs_indx_ + 2, 2 << 1, 9);
  std::memset(ns2bs_indx_ + 11, 3 << 1, 256 - 11);
  for (i = 0; i < 5; i++) ns2indx_[i] = static_cast<uint8_t>(i);
  for (m = i, k = 1; i < 260; i++) {
    ns2indx_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 4;
  }
  std::memset(free_list_, 0, sizeof free_list_);
  std::memset(stamps_, 0, sizeof stamps_);
}

Ppmd8::~Ppmd8() = default;

bool Ppmd8::allocate(uint32_t size) {
  if (size < kMinMemory || size > kMaxMemory) return false;
  if (memory_ && size_ == size) return true;
  memory_.reset();
  align_offset_ = 4 - (size & 3);
  // One spare unit past the end, zeroed: a stamp no free block carries, so merging free
  // neighbours always stops inside the allocation.
  size_t total = align_offset_ + static_cast<size_t>(size) + kUnitSize;
  memory_.reset(new (std::nothrow) uint8_t[total]);
  if (!memory_) return false;
  std::memset(memory_.get() + total - kUnitSize, 0, kUnitSize);
  base_ = memory_.get();
  size_ = size;
  return true;
}

Ppmd8::State* Ppmd8::stats(const Context* c) const { return ptr<State>(c->stats); }
Ppmd8::Context* Ppmd8::suffix(const Context* c) const { return ptr<Context>(c->suffix); }

// ---- sub-allocator ----

void Ppmd8::insert_node(void* p, unsigned indx) {
  Node* node = static_cast<Node*>(p);
  node->stamp = kEmptyNode;
  node->next = free_list_[indx];
  node->nu = I2U(indx);
  free_list_[indx] = ref(p);
  stamps_[indx]++;
}

void* Ppmd8::remove_node(unsigned indx) {
  Node* node = ptr<Node>(free_list_[indx]);
  free_list_[indx] = node->next;
  stamps_[indx]--;
  return node;
}

void Ppmd8::split_block(void* p, unsigned old_indx, unsigned new_indx) {
  unsigned i, nu = I2U(old_indx) - I2U(new_indx);
  uint8_t* q = static_cast<uint8_t*>(p) + U2B(I2U(new_indx));
  if (I2U(i = U2I(nu)) != nu) {
    unsigned k = I2U(--i);
    insert_node(q + U2B(k), nu - k - 1);
  }
  insert_node(q, i);
}

void Ppmd8::glue_free_blocks() {
  glue_count_ = 1 << 13;
  std::memset(stamps_, 0, sizeof stamps_);

  // The order-0 context always holds the top unit; the gap between lo_unit_ and hi_unit_ needs
  // a used-looking stamp so that a free block just below it does not swallow it.
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 0;

  // One chain of all free blocks (through their next fields), each merged with the free blocks
  // that follow it in memory; a merged block keeps nu 0 and is skipped.
  uint32_t head = 0;
  uint32_t* prev = &head;
  for (unsigned i = 0; i < kNumIndexes; i++) {
    uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* node = ptr<Node>(next);
      if (node->nu != 0) {
        *prev = next;
        prev = &node->next;
        for (Node* node2; (node2 = node + node->nu)->stamp == kEmptyNode;) {
          node->nu += node2->nu;
          node2->nu = 0;
        }
      }
      next = node->next;
    }
  }
  *prev = 0;

  // Back onto the size-class lists, in pieces of at most 128 units.
  while (head != 0) {
    Node* node = ptr<Node>(head);
    head = node->next;
    unsigned nu = node->nu;
    if (nu == 0) continue;
    for (; nu > 128; nu -= 128, node += 128) insert_node(node, kNumIndexes - 1);
    unsigned i;
    if (I2U(i = U2I(nu)) != nu) {
      unsigned k = I2U(--i);
      insert_node(node + k, nu - k - 1);
    }
    insert_node(node, i);
  }
}

void* Ppmd8::alloc_units_rare(unsigned indx) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_list_[indx] != 0) return remove_node(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      uint32_t num_bytes = U2B(I2U(indx));
      glue_count_--;
      return static_cast<uint32_t>(units_start_ - text_) > num_bytes ? (units_start_ -= num_bytes) : nullptr;
    }
  } while (free_list_[i] == 0);
  void* r = remove_node(i);
  split_block(r, i, indx);
  return r;
}

void* Ppmd8::alloc_units(unsigned indx) {
  if (free_list_[indx] != 0) return remove_node(indx);
  uint32_t num_bytes = U2B(I2U(indx));
  if (num_bytes <= static_cast<uint32_t>(hi_unit_ - lo_unit_)) {
    void* r = lo_unit_;
    lo_unit_ += num_bytes;
    return r;
  }
  return alloc_units_rare(indx);
}

void* Ppmd8::shrink_units(void* old, unsigned old_nu, unsigned new_nu) {
  unsigned i0 = U2I(old_nu), i1 = U2I(new_nu);
  if (i0 == i1) return old;
  if (free_list_[i1] != 0) {
    void* p = remove_node(i1);
    std::memmove(p, old, U2B(new_nu));
    insert_node(old, i0);
    return p;
  }
  split_block(old, i0, i1);
  return old;
}

void Ppmd8::free_units(void* p, unsigned nu) { insert_node(p, U2I(nu)); }

// A unit right at the bottom of the units area goes back to the text area instead of a list.
void Ppmd8::special_free_unit(void* p) {
  if (static_cast<uint8_t*>(p) != units_start_)
    insert_node(p, 0);
  else
    units_start_ += kUnitSize;
}

// Cut-off moves state arrays near the bottom of the units area to free blocks higher up, so
// that the text area can grow into what they leave.
void* Ppmd8::move_units_up(void* old, unsigned nu) {
  unsigned indx = U2I(nu);
  if (static_cast<uint8_t*>(old) > units_start_ + 16 * 1024 || ref(old) > free_list_[indx]) return old;
  void* p = remove_node(indx);
  std::memmove(p, old, U2B(nu));
  if (static_cast<uint8_t*>(old) != units_start_)
    insert_node(old, indx);
  else
    units_start_ += U2B(I2U(indx));
  return p;
}

// Hands the free blocks at the bottom of the units area to the text area.
void Ppmd8::expand_text_area() {
  uint32_t count[kNumIndexes] = {};
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 0;

  Node* node = reinterpret_cast<Node*>(units_start_);
  for (; node->stamp == kEmptyNode && node->nu != 0; node += node->nu) {
    node->stamp = 0;
    count[U2I(node->nu)]++;
  }
  units_start_ = reinterpret_cast<uint8_t*>(node);

  // Unlink them (stamp 0 now) from their lists.
  for (unsigned i = 0; i < kNumIndexes; i++) {
    uint32_t* next = &free_list_[i];
    while (count[i] != 0) {
      Node* n = ptr<Node>(*next);
      while (n->stamp == 0) {
        *next = n->next;
        n = ptr<Node>(*next);
        stamps_[i]--;
        if (--count[i] == 0) break;
      }
      next = &n->next;
    }
  }
}

uint32_t Ppmd8::used_memory() const {
  uint32_t free_units = 0;
  for (unsigned i = 0; i < kNumIndexes; i++) free_units += stamps_[i] * I2U(i);
  return size_ - static_cast<uint32_t>(hi_unit_ - lo_unit_) - static_cast<uint32_t>(units_start_ - text_) -
         U2B(free_units);
}

// ---- model ----

void Ppmd8::restart_model() {
  std::memset(free_list_, 0, sizeof free_list_);
  std::memset(stamps_, 0, sizeof stamps_);
  text_ = base_ + align_offset_;
  hi_unit_ = text_ + size_;
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  run_length_ = init_rl_ = -static_cast<int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = reinterpret_cast<Context*>(hi_unit_);
  min_context_->suffix = 0;
  min_context_->num_stats = 255;
  min_context_->flags = 0;
  min_context_->summ_freq = 256 + 1;
  found_state_ = reinterpret_cast<State*>(lo_unit_);
  lo_unit_ += U2B(256 / 2);
  min_context_->stats = ref(found_state_);
  for (unsigned i = 0; i < 256; i++) {
    State* s = &found_state_[i];
    s->symbol = static_cast<uint8_t>(i);
    s->freq = 1;
    s->set_successor(0);
  }

  // Each estimator row starts from the number of symbols its class stands for.
  for (unsigned i = 0, m = 0; m < 25; m++) {
    while (ns2indx_[i] == m) i++;
    for (unsigned k = 0; k < 8; k++) {
      uint16_t val = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
      for (unsigned r = 0; r < 64; r += 8) bin_summ_[m][k + r] = val;
    }
  }
  for (unsigned i = 0, m = 0; m < 24; m++) {
    while (ns2indx_[i + 3] == m + 3) i++;
    for (unsigned k = 0; k < 32; k++) {
      See* s = &see_[m][k];
      s->shift = kPeriodBits - 4;
      s->summ = static_cast<uint16_t>((2 * i + 5) << s->shift);
      s->count = 7;
    }
  }
}

void Ppmd8::init(unsigned max_order, Restore restore) {
  max_order_ = max_order;
  restore_ = restore;
  restart_model();
  dummy_see_.shift = kPeriodBits;
  dummy_see_.summ = 0;
  dummy_see_.count = 64;
}

// Shrinks a context's state array to its symbols and recomputes its flags, halving the
// frequencies when `scale` is 1.
void Ppmd8::refresh(Context* c, unsigned old_nu, unsigned scale) {
  unsigned i = c->num_stats, esc_freq, sum_freq, flags;
  State* s = static_cast<State*>(shrink_units(stats(c), old_nu, (i + 2) >> 1));
  c->stats = ref(s);
  flags = (c->flags & (kFlagHighPrevious + kFlagRescaled * scale)) + high_flag(s->symbol);
  esc_freq = c->summ_freq - s->freq;
  sum_freq = (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
  do {
    esc_freq -= (++s)->freq;
    sum_freq += (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
    flags |= high_flag(s->symbol);
  } while (--i);
  c->summ_freq = static_cast<uint16_t>(sum_freq + ((esc_freq + scale) >> scale));
  c->flags = static_cast<uint8_t>(flags);
}

// Drops from the tree below `c` every branch that leads into the text area (and binary
// contexts of high order with no successor), returning what the parent's successor becomes.
uint32_t Ppmd8::cut_off(Context* c, unsigned order) {
  if (c->num_stats == 0) {
    State* s = c->one_state();
    if (ptr<uint8_t>(s->successor()) >= units_start_) {
      if (order < max_order_)
        s->set_successor(cut_off(ptr<Context>(s->successor()), order + 1));
      else
        s->set_successor(0);
      if (s->successor() || order <= 9) return ref(c);
    }
    special_free_unit(c);
    return 0;
  }

  unsigned nu = (c->num_stats + 2u) >> 1;
  c->stats = ref(move_units_up(stats(c), nu));

  // Branches into the text go to the end of the array, past the kept count `i`.
  int i = c->num_stats;
  for (int k = i; k >= 0; k--) {
    State* s = stats(c) + k;
    if (ptr<uint8_t>(s->successor()) < units_start_) {
      State* s2 = stats(c) + (i--);
      s->set_successor(0);
      std::swap(*s, *s2);
    } else if (order < max_order_) {
      s->set_successor(cut_off(ptr<Context>(s->successor()), order + 1));
    } else {
      s->set_successor(0);
    }
  }

  if (i != c->num_stats && order != 0) {
    c->num_stats = static_cast<uint8_t>(i);
    State* s = stats(c);
    if (i < 0) {
      free_units(s, nu);
      special_free_unit(c);
      return 0;
    }
    if (i == 0) {
      c->flags = static_cast<uint8_t>((c->flags & kFlagHighPrevious) + high_flag(s->symbol));
      *c->one_state() = *s;
      free_units(s, nu);
      c->one_state()->freq = static_cast<uint8_t>((c->one_state()->freq + 11u) >> 3);
    } else {
      refresh(c, nu, c->summ_freq > 16 * i);
    }
  }
  return ref(c);
}

// The model is full: undo the half-made update from max_context_ down to c1, then restart or
// cut the tree down to at most three quarters of the memory, as the stream asked.
void Ppmd8::restore_model(Context* c1) {
  text_ = base_ + align_offset_;
  Context* c;
  for (c = max_context_; c != c1; c = suffix(c)) {
    if (--c->num_stats == 0) {
      State* s = stats(c);
      c->flags = static_cast<uint8_t>((c->flags & kFlagHighPrevious) + high_flag(s->symbol));
      *c->one_state() = *s;
      special_free_unit(s);
      c->one_state()->freq = static_cast<uint8_t>((c->one_state()->freq + 11u) >> 3);
    } else {
      refresh(c, (c->num_stats + 3u) >> 1, 0);
    }
  }
  for (; c != min_context_; c = suffix(c)) {
    if (c->num_stats == 0) {
      State* s = c->one_state();
      s->freq = static_cast<uint8_t>(s->freq - (s->freq >> 1));
    } else if ((c->summ_freq += 4) > 128 + 4 * c->num_stats) {
      refresh(c, (c->num_stats + 2u) >> 1, 1);
    }
  }

  if (restore_ == Restore::restart || used_memory() < (size_ >> 1)) {
    restart_model();
    return;
  }
  while (max_context_->suffix) max_context_ = suffix(max_context_);
  do {
    cut_off(max_context_, 0);
    expand_text_area();
  } while (used_memory() > 3 * (size_ >> 2));
  glue_count_ = 0;
  order_fall_ = max_order_;
}

Ppmd8::Context* Ppmd8::create_successors(bool skip, State* s1, Context* c) {
  uint32_t up_branch = found_state_->successor();
  State* ps[kMaxOrder + 1];
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;

  while (c->suffix) {
    State* s;
    c = suffix(c);
    if (s1) {
      s = s1;
      s1 = nullptr;
    } else if (c->num_stats != 0) {
      for (s = stats(c); s->symbol != found_state_->symbol; s++) {
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq++;
        c->summ_freq++;
      }
    } else {
      s = c->one_state();
      s->freq = static_cast<uint8_t>(s->freq + (suffix(c)->num_stats == 0 && s->freq < 24));
    }
    uint32_t successor = s->successor();
    if (successor != up_branch) {
      c = ptr<Context>(successor);
      if (num_ps == 0) return c;
      break;
    }
    if (num_ps > kMaxOrder) return nullptr;  // deeper than any order: cannot happen in a sound model
    ps[num_ps++] = s;
  }

  State up_state;
  up_state.symbol = *ptr<uint8_t>(up_branch);
  up_state.set_successor(up_branch + 1);
  uint8_t flags = static_cast<uint8_t>((found_state_->symbol >= 0x40 ? kFlagHighPrevious : 0) +
                                       high_flag(up_state.symbol));
  if (c->num_stats == 0) {
    up_state.freq = c->one_state()->freq;
  } else {
    State* s;
    for (s = stats(c); s->symbol != up_state.symbol; s++) {
    }
    uint32_t cf = s->freq - 1u;
    uint32_t s0 = c->summ_freq - c->num_stats - cf;
    if (s0 == 0) s0 = 1;  // never in a sound model; no division by zero either way
    up_state.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
  }

  while (num_ps != 0) {
    Context* c1;
    if (hi_unit_ != lo_unit_) {
      hi_unit_ -= kUnitSize;
      c1 = reinterpret_cast<Context*>(hi_unit_);
    } else if (free_list_[0] != 0) {
      c1 = static_cast<Context*>(remove_node(0));
    } else {
      c1 = static_cast<Context*>(alloc_units_rare(0));
      if (!c1) return nullptr;
    }
    c1->num_stats = 0;
    c1->flags = flags;
    *c1->one_state() = up_state;
    c1->suffix = ref(c);
    ps[--num_ps]->set_successor(ref(c1));
    c = c1;
  }
  return c;
}

// The found symbol has no successor: walk down the suffixes pointing each state at the text,
// up to the first one with a successor, and continue from there.
Ppmd8::Context* Ppmd8::reduce_order(State* s1, Context* c) {
  State* s = nullptr;
  Context* c1 = c;
  uint32_t up_branch = ref(text_);
  found_state_->set_successor(up_branch);
  order_fall_++;

  for (;;) {
    if (s1) {
      c = suffix(c);
      s = s1;
      s1 = nullptr;
    } else {
      if (!c->suffix) return c;
      c = suffix(c);
      if (c->num_stats != 0) {
        s = stats(c);
        while (s->symbol != found_state_->symbol) s++;
        if (s->freq < kMaxFreq - 9) {
          s->freq += 2;
          c->summ_freq += 2;
        }
      } else {
        s = c->one_state();
        s->freq = static_cast<uint8_t>(s->freq + (s->freq < 32));
      }
    }
    if (s->successor()) break;
    s->set_successor(up_branch);
    order_fall_++;
  }

  if (s->successor() <= up_branch) {
    State* saved = found_state_;
    found_state_ = s;
    Context* successor = create_successors(false, nullptr, c);
    s->set_successor(successor ? ref(successor) : 0);
    found_state_ = saved;
  }
  if (order_fall_ == 1 && c1 == max_context_) {
    found_state_->set_successor(s->successor());
    text_--;
  }
  if (s->successor() == 0) return nullptr;
  return ptr<Context>(s->successor());
}

void Ppmd8::update_model() {
  uint32_t f_successor = found_state_->successor();
  unsigned f_freq = found_state_->freq;
  uint8_t f_symbol = found_state_->symbol;
  State* s = nullptr;
  Context* c;

  if (found_state_->freq < kMaxFreq / 4 && min_context_->suffix != 0) {
    c = suffix(min_context_);
    if (c->num_stats == 0) {
      s = c->one_state();
      if (s->freq < 32) s->freq++;
    } else {
      s = stats(c);
      if (s->symbol != f_symbol) {
        do {
          s++;
        } while (s->symbol != f_symbol);
        if (s[0].freq >= s[-1].freq) {
          std::swap(s[0], s[-1]);
          s--;
        }
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq += 2;
        c->summ_freq += 2;
      }
    }
  }

  c = max_context_;
  if (order_fall_ == 0 && f_successor) {
    Context* cs = create_successors(true, s, min_context_);
    if (!cs) {
      found_state_->set_successor(0);
      restore_model(c);
    } else {
      found_state_->set_successor(ref(cs));
      max_context_ = cs;
    }
    return;
  }

  *text_++ = f_symbol;
  uint32_t successor = ref(text_);
  if (text_ >= units_start_) {
    restore_model(c);
    return;
  }

  if (!f_successor) {
    Context* cs = reduce_order(s, min_context_);
    if (!cs) {
      restore_model(c);
      return;
    }
    f_successor = ref(cs);
  } else if (ptr<uint8_t>(f_successor) < units_start_) {
    Context* cs = create_successors(false, s, min_context_);
    if (!cs) {
      restore_model(c);
      return;
    }
    f_successor = ref(cs);
  }

  if (--order_fall_ == 0) {
    successor = f_successor;
    text_ -= (max_context_ != min_context_);
  }

  unsigned ns = min_context_->num_stats;
  unsigned s0 = min_context_->summ_freq - ns - f_freq;
  uint8_t flag = high_flag(f_symbol);

  for (; c != min_context_; c = suffix(c)) {
    unsigned ns1;
    uint32_t cf, sf;
    if ((ns1 = c->num_stats) != 0) {
      if ((ns1 & 1) != 0) {
        // The array is full: one unit more.
        unsigned old_nu = (ns1 + 1) >> 1;
        unsigned i = U2I(old_nu);
        if (i != U2I(old_nu + 1)) {
          void* p = alloc_units(i + 1);
          if (!p) {
            restore_model(c);
            return;
          }
          void* old = stats(c);
          std::memcpy(p, old, U2B(old_nu));
          insert_node(old, i);
          c->stats = ref(p);
        }
      }
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + (3 * ns1 + 1 < ns));
    } else {
      State* s2 = static_cast<State*>(alloc_units(0));
      if (!s2) {
        restore_model(c);
        return;
      }
      *s2 = *c->one_state();
      c->stats = ref(s2);
      if (s2->freq < kMaxFreq / 4 - 1)
        s2->freq <<= 1;
      else
        s2->freq = kMaxFreq - 4;
      c->summ_freq = static_cast<uint16_t>(s2->freq + init_esc_ + (ns > 2));
    }
    cf = 2 * f_freq * (c->summ_freq + 6u);
    sf = s0 + c->summ_freq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq += 4;
    } else {
      cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + cf);
    }
    State* s2 = stats(c) + ns1 + 1;
    s2->set_successor(successor);
    s2->symbol = f_symbol;
    s2->freq = static_cast<uint8_t>(cf);
    c->flags |= flag;
    c->num_stats = static_cast<uint8_t>(ns1 + 1);
  }
  max_context_ = min_context_ = ptr<Context>(f_successor);
}

void Ppmd8::rescale() {
  unsigned i, adder, sum_freq, esc_freq;
  State* first = stats(min_context_);
  State* s = found_state_;
  {
    State tmp = *s;
    for (; s != first; s--) s[0] = s[-1];
    *s = tmp;
  }
  esc_freq = min_context_->summ_freq - s->freq;
  s->freq += 4;
  adder = order_fall_ != 0;
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  sum_freq = s->freq;

  i = min_context_->num_stats;
  do {
    esc_freq -= (++s)->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sum_freq += s->freq;
    if (s[0].freq > s[-1].freq) {
      State* s1 = s;
      State tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != first && tmp.freq > s1[-1].freq);
      *s1 = tmp;
    }
  } while (--i);

  if (s->freq == 0) {
    unsigned num_stats = min_context_->num_stats;
    do {
      i++;
    } while ((--s)->freq == 0);
    esc_freq += i;
    min_context_->num_stats = static_cast<uint8_t>(min_context_->num_stats - i);
    if (min_context_->num_stats == 0) {
      State tmp = *first;
      if (esc_freq == 0) esc_freq = 1;  // never in a sound model; no division by zero either way
      tmp.freq = static_cast<uint8_t>((2 * tmp.freq + esc_freq - 1) / esc_freq);
      if (tmp.freq > kMaxFreq / 3) tmp.freq = kMaxFreq / 3;
      insert_node(first, U2I((num_stats + 2) >> 1));
      min_context_->flags = static_cast<uint8_t>((min_context_->flags & kFlagHighPrevious) + high_flag(tmp.symbol));
      *(found_state_ = min_context_->one_state()) = tmp;
      return;
    }
    unsigned n0 = (num_stats + 2) >> 1, n1 = (min_context_->num_stats + 2u) >> 1;
    if (n0 != n1) min_context_->stats = ref(shrink_units(first, n0, n1));
    min_context_->flags &= static_cast<uint8_t>(~kFlagHighSymbol);
    s = stats(min_context_);
    min_context_->flags |= high_flag(s->symbol);
    i = min_context_->num_stats;
    do {
      min_context_->flags |= high_flag((++s)->symbol);
    } while (--i);
  }
  min_context_->summ_freq = static_cast<uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  min_context_->flags |= kFlagRescaled;
  found_state_ = stats(min_context_);
}

Ppmd8::See* Ppmd8::make_esc_freq(unsigned num_masked, uint32_t* esc_freq) {
  Context* mc = min_context_;
  if (mc->num_stats == 0xFF) {
    *esc_freq = 1;
    return &dummy_see_;
  }
  unsigned ns = mc->num_stats;
  See* see = see_[ns2indx_[ns + 2] - 3] + (mc->summ_freq > 11 * (ns + 1)) +
             2 * (2 * ns < static_cast<unsigned>(suffix(mc)->num_stats) + num_masked) + mc->flags;
  unsigned r = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - r);
  *esc_freq = r + (r == 0);
  return see;
}

void Ppmd8::next_context() {
  Context* c = ptr<Context>(found_state_->successor());
  if (order_fall_ == 0 && reinterpret_cast<uint8_t*>(c) >= units_start_) {
    min_context_ = max_context_ = c;
  } else {
    update_model();
    min_context_ = max_context_;
  }
}

void Ppmd8::update1() {
  State* s = found_state_;
  s->freq += 4;
  min_context_->summ_freq += 4;
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    found_state_ = --s;
    if (s->freq > kMaxFreq) rescale();
  }
  next_context();
}

void Ppmd8::update1_0() {
  prev_success_ = 2u * found_state_->freq >= min_context_->summ_freq;
  run_length_ += prev_success_;
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  next_context();
}

void Ppmd8::update_bin() {
  found_state_->freq = static_cast<uint8_t>(found_state_->freq + (found_state_->freq < 196));
  prev_success_ = 1;
  run_length_++;
  next_context();
}

void Ppmd8::update2() {
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  run_length_ = init_rl_;
  update_model();
  min_context_ = max_context_;
}

uint16_t* Ppmd8::bin_prob() {
  Context* mc = min_context_;
  return &bin_summ_[ns2indx_[mc->one_state()->freq - 1]]
                   [ns2bs_indx_[suffix(mc)->num_stats] + prev_success_ + mc->flags + ((run_length_ >> 26) & 0x20)];
}

// Reads like its twin Ppmd7::decode_symbol, but num_stats counts symbols minus one here and the
// binary context and its update follow variant I (no high-bits flag kept across symbols): kept
// apart so each stays its encoder's mirror.
int Ppmd8::decode_symbol(Rar3RangeDecoder& rc) {
  int8_t char_mask[256];
  if (min_context_->num_stats != 0) {
    State* s = stats(min_context_);
    uint32_t count = rc.threshold(min_context_->summ_freq), hi_cnt = s->freq;
    if (count < hi_cnt) {
      rc.decode(0, s->freq);
      found_state_ = s;
      uint8_t symbol = s->symbol;
      update1_0();
      return symbol;
    }
    prev_success_ = 0;
    unsigned i = min_context_->num_stats;
    do {
      if ((hi_cnt += (++s)->freq) > count) {
        rc.decode(hi_cnt - s->freq, s->freq);
        found_state_ = s;
        uint8_t symbol = s->symbol;
        update1();
        return symbol;
      }
    } while (--i);
    if (count >= min_context_->summ_freq) return kDataError;
    rc.decode(hi_cnt, min_context_->summ_freq - hi_cnt);
    std::memset(char_mask, -1, sizeof char_mask);
    char_mask[s->symbol] = 0;
    i = min_context_->num_stats;
    do {
      char_mask[(--s)->symbol] = 0;
    } while (--i);
  } else {
    uint16_t* prob = bin_prob();
    State* one = min_context_->one_state();
    if (rc.decode_bit(*prob, kBinScale) == 0) {
      *prob = static_cast<uint16_t>(*prob + (1 << kIntBits) - get_mean(*prob));
      found_state_ = one;
      uint8_t symbol = one->symbol;
      update_bin();
      return symbol;
    }
    *prob = static_cast<uint16_t>(*prob - get_mean(*prob));
    init_esc_ = kExpEscape[*prob >> 10];
    std::memset(char_mask, -1, sizeof char_mask);
    char_mask[one->symbol] = 0;
    prev_success_ = 0;
  }
  for (;;) {
    State* ps[256];
    uint32_t freq_sum, count, hi_cnt;
    unsigned i, num, num_masked = min_context_->num_stats;
    do {
      order_fall_++;
      if (!min_context_->suffix) return kEndMark;
      min_context_ = suffix(min_context_);
    } while (min_context_->num_stats == num_masked);
    hi_cnt = 0;
    State* s = stats(min_context_);
    i = 0;
    num = min_context_->num_stats - num_masked;
    do {
      int k = char_mask[s->symbol];
      hi_cnt += s->freq & static_cast<unsigned>(k);
      ps[i] = s++;
      i -= static_cast<unsigned>(k);
    } while (i != num);

    See* see = make_esc_freq(num_masked, &freq_sum);
    freq_sum += hi_cnt;
    count = rc.threshold(freq_sum);
    if (count < hi_cnt) {
      State** pps = ps;
      for (hi_cnt = 0; (hi_cnt += (*pps)->freq) <= count; pps++) {
      }
      s = *pps;
      rc.decode(hi_cnt - s->freq, s->freq);
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<uint16_t>(see->summ << 1);
        see->count = static_cast<uint8_t>(3 << see->shift++);
      }
      found_state_ = s;
      uint8_t symbol = s->symbol;
      update2();
      return symbol;
    }
    if (count >= freq_sum) return kDataError;
    rc.decode(hi_cnt, freq_sum - hi_cnt);
    see->summ = static_cast<uint16_t>(see->summ + freq_sum);
    do {
      char_mask[ps[--i]->symbol] = 0;
    } while (i != 0);
  }
}

// ---- ZIP method 98 ----

namespace {

class Ppmd8ZipReader : public ByteReader {
 public:
  Ppmd8ZipReader(std::unique_ptr<ByteReader> src, uint64_t size, uint64_t memory_cap)
      : src_(std::move(src)), input_(*src_), rc_(input_), left_(size), memory_cap_(memory_cap) {}

  Result<size_t> read(uint8_t* out, size_t n) override {
    if (left_ == 0 || n == 0) return size_t{0};
    if (!started_) {
      started_ = true;
      VX_TRY(start());
    }
    if (!model_) return Error::corrupt("PPMd 数据错误");  // a failed start, read again
    if (n > left_) n = static_cast<size_t>(left_);
    for (size_t i = 0; i < n; i++) {
      int sym = model_->decode_symbol(rc_);
      if (sym < 0 || input_.overrun()) {
        if (input_.failure()) return *input_.failure();
        return Error::corrupt(sym == Ppmd8::kEndMark ? "PPMd 数据提前结束" : "PPMd 数据错误");
      }
      out[i] = static_cast<uint8_t>(sym);
    }
    left_ -= n;
    return n;
  }

 private:
  Status start() {
    uint8_t head[2];
    VX_TRY(src_->read_exact(head, sizeof head));
    unsigned word = head[0] | head[1] << 8;
    unsigned order = (word & 0xF) + 1;
    uint32_t memory = ((word >> 4 & 0xFF) + 1) << 20;
    unsigned restore = word >> 12;
    if (order < Ppmd8::kMinOrder) return Error::corrupt("PPMd 参数无效");
    if (restore > 1) return Error::unsupported("PPMd 模型恢复方式 " + std::to_string(restore));
    if (memory > memory_cap_)
      return Error::limit("PPMd 模型需要 " + std::to_string(memory >> 20) + " MiB，上限为 " +
                          std::to_string(memory_cap_ >> 20) + " MiB");
    auto model = std::make_unique<Ppmd8>();
    if (!model->allocate(memory)) return Error::limit("PPMd 模型内存分配失败");
    model->init(order, static_cast<Ppmd8::Restore>(restore));
    rc_.init();
    if (input_.failure()) return *input_.failure();
    model_ = std::move(model);
    return {};
  }

  std::unique_ptr<ByteReader> src_;
  RangeInput input_;
  Rar3RangeDecoder rc_;
  std::unique_ptr<Ppmd8> model_;
  uint64_t left_, memory_cap_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> ppmd8_zip_reader(std::unique_ptr<ByteReader> compressed, uint64_t uncompressed_size,
                                             uint64_t memory_cap) {
  return std::make_unique<Ppmd8ZipReader>(std::move(compressed), uncompressed_size, memory_cap);
}

}  // namespace vellox::codecs
