// PPMd variant H. The model's layout and its sub-allocator follow the format exactly: contexts
// and states live in one block addressed by 32-bit offsets, and the moment the block is full
// (which restarts the model) must be the encoder's moment too.
//
// Its twin is ppmd8.cpp (variant I). Their allocators, contexts and update steps look alike but
// differ in details each encoder's output depends on (node layout and gluing, escape and binary
// estimators, the restart), so they stay apart to stay bit-exact; what is identical to the bit
// is in ppmd_model.h.
#include "codecs/ppmd7.h"

#include <cstring>
#include <new>

namespace vellox::codecs {

using namespace ppmd;

// The records inside the model's memory (may_alias: the same bytes are free-list nodes,
// contexts or state arrays over the model's life).
struct __attribute__((may_alias)) Ppmd7::Context {
  // num_stats counts every symbol, so 1 marks a binary context whose lone state sits inline.
  // summ_freq is the total including the escape. stats and suffix are offsets from base_, and
  // suffix 0 marks the root context made by restart_model.
  uint16_t num_stats, summ_freq;
  uint32_t stats, suffix;
  // A context with one symbol keeps its state inline, over summ_freq and stats.
  State* one_state() { return reinterpret_cast<State*>(reinterpret_cast<uint8_t*>(this) + 2); }
};

namespace {

// A free block seen as one unit. While it sits on a size-class list, its first four bytes hold the
// link written by insert_node. glue_free_blocks therefore reads that link before it overwrites
// stamp and nu.
struct __attribute__((may_alias)) Node {
  uint16_t stamp;  // 0 marks a free block while gluing (contexts and states never start with 0)
  uint16_t nu;
  uint32_t next, prev;
};
using Ref32 __attribute__((may_alias)) = uint32_t;

static_assert(sizeof(Ppmd7::Context) == 12);
static_assert(sizeof(Node) == 12);

}  // namespace

// I2U gives the unit count of class indx. U2I gives, for nu units (at least 1), a class at least
// that large; split_block and glue_free_blocks step it down by one when it is larger than nu. U2B
// turns units into bytes.
#define I2U(indx) (kUnitClasses.indx2units[indx])
#define U2I(nu) (kUnitClasses.units2indx[(nu) - 1])
#define U2B(nu) (static_cast<uint32_t>(nu) * kUnitSize)

Ppmd7::Ppmd7() {
  unsigned i, k, m;
  // ns2bs_indx_ maps a suffix's symbol count minus one to a binary-estimator column offset: 0 for
  // count 1, 2 for count 2, 4 for counts 3 to 11, and 6 for 12 and up.
  ns2bs_indx_[0] = 0 << 1;
  ns2bs_indx_[1] = 1 << 1;
  std::memset(ns2bs_indx_ + 2, 2 << 1, 9);
  std::memset(ns2bs_indx_ + 11, 3 << 1, 256 - 11);
  for (i = 0; i < 3; i++) ns2indx_[i] = static_cast<uint8_t>(i);
  // ns2indx_ is the identity for 0 to 2; after that, value m repeats m - 2 times: 3 once (index
  // 3), 4 twice (4 and 5), 5 three times (6 to 8), and so on.
  for (m = i, k = 1; i < 256; i++) {
    ns2indx_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 2;
  }
  // hb2flag_ is 0 for symbols below 0x40 and 8 for the rest; bin_prob and make_esc_freq add it
  // into column indexes.
  std::memset(hb2flag_, 0, 0x40);
  std::memset(hb2flag_ + 0x40, 8, 0x100 - 0x40);
  std::memset(free_list_, 0, sizeof free_list_);
}

Ppmd7::~Ppmd7() = default;

// align_offset_ is 1 to 4. That keeps offset 0 free to mean no context, no successor or an empty
// list, and it makes align_offset_ + size a multiple of 4. Example: size 2050 gives align 2 and an
// end offset of 2052.
bool Ppmd7::allocate(uint32_t size) {
  if (size < kMinMemory || size > kMaxMemory) return false;
  if (memory_ && size_ == size) return true;
  memory_.reset();
  align_offset_ = 4 - (size & 3);
  // One spare unit past the end: the sentinel node of glue_free_blocks.
  memory_.reset(new (std::nothrow) uint8_t[align_offset_ + static_cast<size_t>(size) + kUnitSize]);
  if (!memory_) return false;
  base_ = memory_.get();
  size_ = size;
  return true;
}

void Ppmd7::insert_node(void* node, unsigned indx) {
  *static_cast<Ref32*>(node) = free_list_[indx];
  free_list_[indx] = ref(node);
}

void* Ppmd7::remove_node(unsigned indx) {
  Ref32* node = ptr<Ref32>(free_list_[indx]);
  free_list_[indx] = *node;
  return node;
}

void Ppmd7::split_block(void* p, unsigned old_indx, unsigned new_indx) {
  unsigned i, nu = I2U(old_indx) - I2U(new_indx);
  uint8_t* q = static_cast<uint8_t*>(p) + U2B(I2U(new_indx));
  if (I2U(i = U2I(nu)) != nu) {
    unsigned k = I2U(--i);
    insert_node(q + U2B(k), nu - k - 1);
  }
  insert_node(q, i);
}

void Ppmd7::glue_free_blocks() {
  // The spare unit past the model's memory is the list's sentinel. kMaxMemory leaves room for its
  // offset to fit in 32 bits.
  uint32_t head = align_offset_ + size_;
  uint32_t n = head;
  // After gluing, alloc_units_rare may fall back to the text area 255 more times before it glues
  // again.
  gluecount_ = 255;

  // A doubly linked list of all free blocks.
  for (unsigned i = 0; i < kNumIndexes; i++) {
    uint16_t nu = I2U(i);
    uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* node = ptr<Node>(next);
      node->next = n;
      ptr<Node>(n)->prev = next;
      n = next;
      next = *reinterpret_cast<Ref32*>(node);
      node->stamp = 0;
      node->nu = nu;
    }
  }
  // The sentinel and the unit at lo_unit_ get stamp 1, so a merge stops at the end of memory and
  // never runs into the unallocated gap between lo_unit_ and hi_unit_. When the gap is empty, the
  // context at hi_unit_ stops it with its nonzero num_stats.
  ptr<Node>(head)->stamp = 1;
  ptr<Node>(head)->next = n;
  ptr<Node>(n)->prev = head;
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 1;

  // Merge neighbours.
  while (n != head) {
    Node* node = ptr<Node>(n);
    uint32_t nu = node->nu;
    for (;;) {
      Node* node2 = ptr<Node>(n) + nu;
      nu += node2->nu;
      if (node2->stamp != 0 || nu >= 0x10000) break;
      ptr<Node>(node2->prev)->next = node2->next;
      ptr<Node>(node2->next)->prev = node2->prev;
      node->nu = static_cast<uint16_t>(nu);
    }
    n = node->next;
  }

  // Refill the size classes.
  for (n = ptr<Node>(head)->next; n != head;) {
    Node* node = ptr<Node>(n);
    unsigned nu, i;
    uint32_t next = node->next;
    for (nu = node->nu; nu > 128; nu -= 128, node += 128) insert_node(node, kNumIndexes - 1);
    if (I2U(i = U2I(nu)) != nu) {
      unsigned k = I2U(--i);
      insert_node(node + k, nu - k - 1);
    }
    insert_node(node, i);
    n = next;
  }
}

// Tries, in order: a glue when one is due, a larger class split down to indx, and last the top of
// the text area. That last step is taken only while strictly more than the needed bytes stay
// between text_ and units_start_. nullptr means the model is full, and callers restart it.
void* Ppmd7::alloc_units_rare(unsigned indx) {
  if (gluecount_ == 0) {
    glue_free_blocks();
    if (free_list_[indx] != 0) return remove_node(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      uint32_t num_bytes = U2B(I2U(indx));
      gluecount_--;
      return static_cast<uint32_t>(units_start_ - text_) > num_bytes ? (units_start_ -= num_bytes) : nullptr;
    }
  } while (free_list_[i] == 0);
  void* r = remove_node(i);
  split_block(r, i, indx);
  return r;
}

// State arrays and contexts share the gap between lo_unit_ and hi_unit_: arrays come from its
// bottom here, and new contexts come from its top in create_successors. An exact free block is
// used first.
void* Ppmd7::alloc_units(unsigned indx) {
  if (free_list_[indx] != 0) return remove_node(indx);
  uint32_t num_bytes = U2B(I2U(indx));
  if (num_bytes <= static_cast<uint32_t>(hi_unit_ - lo_unit_)) {
    void* r = lo_unit_;
    lo_unit_ += num_bytes;
    return r;
  }
  return alloc_units_rare(indx);
}

// Keeps the block when both sizes share a class. Otherwise it moves the states into a waiting
// block of the smaller class and frees the old one whole, or, with none waiting, splits the tail
// off in place.
void* Ppmd7::shrink_units(void* old, unsigned old_nu, unsigned new_nu) {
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

// Text sits at the bottom and units on top, taking 7/8 of size_ rounded down to whole units.
// Example: size_ 2048 gives 2048 / 8 / 12 * 7 = 147 units, 1764 bytes, leaving 284 bytes of text.
void Ppmd7::restart_model() {
  std::memset(free_list_, 0, sizeof free_list_);
  text_ = base_ + align_offset_;
  hi_unit_ = text_ + size_;
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  gluecount_ = 0;

  order_fall_ = max_order_;
  // Starts negative: order 6 gives -7, and order 12 or more gives -13. bin_prob adds column bit
  // 0x20 while run_length_ stays negative.
  run_length_ = init_rl_ = -static_cast<int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;

  // The root takes the top unit, and its 256 states take 128 units from the gap's bottom, two
  // states per unit. summ_freq 257 is 256 ones plus one for the escape.
  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = reinterpret_cast<Context*>(hi_unit_);
  min_context_->suffix = 0;
  min_context_->num_stats = 256;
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
  // Row i serves binary states of freq i + 1 (see bin_prob). Each of the 8 starting values is
  // copied to columns k, k + 8, and so on up to k + 56.
  for (unsigned i = 0; i < 128; i++)
    for (unsigned k = 0; k < 8; k++) {
      uint16_t* dest = bin_summ_[i] + k;
      uint16_t val = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) dest[m] = val;
    }
  for (unsigned i = 0; i < 25; i++)
    for (unsigned k = 0; k < 16; k++) {
      See* s = &see_[i][k];
      s->shift = kPeriodBits - 4;
      s->summ = static_cast<uint16_t>((5 * i + 10) << s->shift);
      s->count = 4;
    }
}

// Must follow a successful allocate. dummy_see_ serves the 256-symbol root, and its shift of
// kPeriodBits keeps the estimator count-down in decode_symbol from ever changing it.
void Ppmd7::init(unsigned max_order) {
  max_order_ = max_order;
  restart_model();
  dummy_see_.shift = kPeriodBits;
  dummy_see_.summ = 0;
  dummy_see_.count = 64;
}

// Walks up the suffixes from min_context_, collecting states whose successor is still the text
// position up_branch, until one has a different successor. It then builds one binary context per
// collected state, each with the previous one as its suffix, and returns the deepest. It returns
// nullptr when memory runs out. skip leaves found_state_ out of the chain.
Ppmd7::Context* Ppmd7::create_successors(bool skip) {
  State up_state;
  Context* c = min_context_;
  uint32_t up_branch = found_state_->successor();
  State* ps[kMaxOrder];
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;
  while (c->suffix) {
    State* s;
    c = ptr<Context>(c->suffix);
    if (c->num_stats != 1) {
      for (s = ptr<State>(c->stats); s->symbol != found_state_->symbol; s++) {
      }
    } else {
      s = c->one_state();
    }
    uint32_t successor = s->successor();
    if (successor != up_branch) {
      c = ptr<Context>(successor);
      if (num_ps == 0) return c;
      break;
    }
    if (num_ps >= kMaxOrder) return nullptr;  // cannot happen in a consistent model
    ps[num_ps++] = s;
  }
  // The new contexts predict the byte stored in the text at up_branch, and their state points one
  // byte further on.
  up_state.symbol = *ptr<uint8_t>(up_branch);
  up_state.set_successor(up_branch + 1);
  if (c->num_stats == 1) {
    up_state.freq = c->one_state()->freq;
  } else {
    State* s;
    for (s = ptr<State>(c->stats); s->symbol != up_state.symbol; s++) {
    }
    // The new state's frequency is scaled from the symbol's share of c. Example: num_stats 4,
    // summ_freq 30 and freq 11 give cf 10 and s0 16; since 2 * 10 > 16, freq is 1 + (20 + 48 - 1)
    // / 32 = 3.
    uint32_t cf = s->freq - 1u;
    uint32_t s0 = c->summ_freq - c->num_stats - cf;
    up_state.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }
  do {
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
    c1->num_stats = 1;
    *c1->one_state() = up_state;
    c1->suffix = ref(c);
    ps[--num_ps]->set_successor(ref(c1));
    c = c1;
  } while (num_ps != 0);
  return c;
}

// Adds the found symbol to the model. It bumps the symbol in the suffix context, builds contexts
// for the text seen so far, and adds it to each context from max_context_ down to min_context_,
// the ones it escaped from. A failed allocation, or text reaching the units area, restarts the
// model.
void Ppmd7::update_model() {
  uint32_t f_successor = found_state_->successor();
  Context* c;
  if (found_state_->freq < kMaxFreq / 4 && min_context_->suffix != 0) {
    c = ptr<Context>(min_context_->suffix);
    if (c->num_stats == 1) {
      State* s = c->one_state();
      if (s->freq < 32) s->freq++;
    } else {
      State* s = ptr<State>(c->stats);
      // Keeps the array roughly sorted: the symbol trades places with its left neighbour when it
      // is at least as frequent.
      if (s->symbol != found_state_->symbol) {
        do {
          s++;
        } while (s->symbol != found_state_->symbol);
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

  if (order_fall_ == 0) {
    min_context_ = max_context_ = create_successors(true);
    if (!min_context_) {
      restart_model();
      return;
    }
    found_state_->set_successor(ref(min_context_));
    return;
  }

  *text_++ = found_state_->symbol;
  uint32_t successor = ref(text_);
  if (text_ >= units_start_) {
    restart_model();
    return;
  }

  if (f_successor) {
    // A successor at or below that offset still points into the text, so real contexts are built
    // for it first.
    if (f_successor <= successor) {
      Context* cs = create_successors(false);
      if (!cs) {
        restart_model();
        return;
      }
      f_successor = ref(cs);
    }
    if (--order_fall_ == 0) {
      successor = f_successor;
      text_ -= (max_context_ != min_context_);
    }
  } else {
    found_state_->set_successor(successor);
    f_successor = ref(min_context_);
  }

  // s0 is min_context_'s frequency mass beyond one count per symbol, less the found symbol's
  // extra. It scales each new symbol's frequency below.
  unsigned ns = min_context_->num_stats;
  uint32_t s0 = min_context_->summ_freq - ns - (found_state_->freq - 1u);

  for (c = max_context_; c != min_context_; c = ptr<Context>(c->suffix)) {
    unsigned ns1;
    uint32_t cf, sf;
    if ((ns1 = c->num_stats) != 1) {
      // Two states share a unit, so an even num_stats means the array is full: 4 states fill 2
      // units, and a fifth needs 3. The array moves only when old_nu + 1 units fall in another
      // class than old_nu.
      if ((ns1 & 1) == 0) {
        unsigned old_nu = ns1 >> 1;
        unsigned i = U2I(old_nu);
        if (i != U2I(old_nu + 1)) {
          void* p = alloc_units(i + 1);
          if (!p) {
            restart_model();
            return;
          }
          void* old = ptr<State>(c->stats);
          std::memcpy(p, old, U2B(old_nu));
          insert_node(old, i);
          c->stats = ref(p);
        }
      }
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + (2 * ns1 < ns) +
                                           2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
    } else {
      // A binary context gets a one-unit array. Its lone frequency doubles, capped at kMaxFreq -
      // 4, and init_esc_ from the last binary escape seeds its escape count.
      State* s = static_cast<State*>(alloc_units(0));
      if (!s) {
        restart_model();
        return;
      }
      *s = *c->one_state();
      c->stats = ref(s);
      if (s->freq < kMaxFreq / 4 - 1)
        s->freq <<= 1;
      else
        s->freq = kMaxFreq - 4;
      c->summ_freq = static_cast<uint16_t>(s->freq + init_esc_ + (ns > 3));
    }
    // Example: found freq 2, summ_freq 10 and s0 20 give cf 64 and sf 30. Since 64 < 180, the new
    // state gets 1 + 1 + 0 = 2, and summ_freq grows by 3.
    cf = 2 * static_cast<uint32_t>(found_state_->freq) * (c->summ_freq + 6u);
    sf = s0 + c->summ_freq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + cf);
    }
    State* s = ptr<State>(c->stats) + ns1;
    s->set_successor(successor);
    s->symbol = found_state_->symbol;
    s->freq = static_cast<uint8_t>(cf);
    c->num_stats = static_cast<uint16_t>(ns1 + 1);
  }
  max_context_ = min_context_ = ptr<Context>(f_successor);
}

// Moves the found state to the front and halves every frequency, rounding up only while
// order_fall_ is nonzero. It then re-sorts by insertion and drops states that reach zero.
void Ppmd7::rescale() {
  unsigned i, adder, sum_freq, esc_freq;
  State* stats = ptr<State>(min_context_->stats);
  State* s = found_state_;
  {
    State tmp = *s;
    for (; s != stats; s--) s[0] = s[-1];
    *s = tmp;
  }
  esc_freq = min_context_->summ_freq - s->freq;
  s->freq += 4;
  adder = order_fall_ != 0;
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  sum_freq = s->freq;

  i = min_context_->num_stats - 1u;
  do {
    esc_freq -= (++s)->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sum_freq += s->freq;
    if (s[0].freq > s[-1].freq) {
      State* s1 = s;
      State tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != stats && tmp.freq > s1[-1].freq);
      *s1 = tmp;
    }
  } while (--i);

  // Zeros appear only when adder is 0 and a frequency of 1 is halved; the sort has pushed them to
  // the end, and i counts them. Example: 5 states ending in two zeros leaves num_stats 3.
  if (s->freq == 0) {
    unsigned num_stats = min_context_->num_stats;
    do {
      i++;
    } while ((--s)->freq == 0);
    esc_freq += i;
    min_context_->num_stats = static_cast<uint16_t>(min_context_->num_stats - i);
    // With one state left, its frequency is halved (rounding up) once per halving of the escape
    // count down to 1, at least once. The array is then freed and the state moves inline.
    if (min_context_->num_stats == 1) {
      State tmp = *stats;
      do {
        tmp.freq = static_cast<uint8_t>(tmp.freq - (tmp.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      insert_node(stats, U2I((num_stats + 1) >> 1));
      *(found_state_ = min_context_->one_state()) = tmp;
      return;
    }
    unsigned n0 = (num_stats + 1) >> 1, n1 = (min_context_->num_stats + 1u) >> 1;
    if (n0 != n1) min_context_->stats = ref(shrink_units(stats, n0, n1));
  }
  min_context_->summ_freq = static_cast<uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  found_state_ = ptr<State>(min_context_->stats);
}

// Picks an adaptive estimator by the unmasked count, the suffix's extra symbols, the context's
// total, the masked share and hi_bits_flag_. It returns the estimator's mean, at least 1, and
// takes that amount off its sum. The 256-symbol root uses the fixed dummy, which never reads the
// root's missing suffix.
Ppmd7::See* Ppmd7::make_esc_freq(unsigned num_masked, uint32_t* esc_freq) {
  See* see;
  unsigned non_masked = min_context_->num_stats - num_masked;
  if (min_context_->num_stats != 256) {
    see = see_[ns2indx_[non_masked - 1]] +
          (non_masked < static_cast<unsigned>(ptr<Context>(min_context_->suffix)->num_stats) - min_context_->num_stats) +
          2 * (min_context_->summ_freq < 11 * min_context_->num_stats) + 4 * (num_masked > non_masked) + hi_bits_flag_;
    unsigned r = see->summ >> see->shift;
    see->summ = static_cast<uint16_t>(see->summ - r);
    *esc_freq = r + (r == 0);
  } else {
    see = &dummy_see_;
    *esc_freq = 1;
  }
  return see;
}

void Ppmd7::next_context() {
  Context* c = ptr<Context>(found_state_->successor());
  // A successor above text_ is a real context, and with order_fall_ 0 stepping into it needs no
  // update.
  if (order_fall_ == 0 && reinterpret_cast<uint8_t*>(c) > text_)
    min_context_ = max_context_ = c;
  else
    update_model();
}

// A symbol past the first gains 4. It swaps with its neighbour when it is now larger, and only
// then is rescale checked.
void Ppmd7::update1() {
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

void Ppmd7::update1_0() {
  prev_success_ = 2u * found_state_->freq > min_context_->summ_freq;
  run_length_ += prev_success_;
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  next_context();
}

// The frequency grows by 1 up to 128, which keeps bin_prob's row below 128.
void Ppmd7::update_bin(State* s) {
  found_state_ = s;
  s->freq = static_cast<uint8_t>(s->freq + (s->freq < 128 ? 1 : 0));
  prev_success_ = 1;
  run_length_++;
  next_context();
}

// Found after escapes: the run length resets, and the model always updates because the symbol must
// join the contexts escaped from.
void Ppmd7::update2() {
  State* s = found_state_;
  s->freq += 4;
  min_context_->summ_freq += 4;
  if (s->freq > kMaxFreq) rescale();
  run_length_ = init_rl_;
  update_model();
}

// Column = prev_success_ (0 or 1) + suffix class (0 to 6) + found_state_'s hb2flag_ (0 or 8) +
// twice this symbol's (0 or 16) + 0x20 while run_length_ is negative. The most is 63, inside the
// 64 columns.
uint16_t* Ppmd7::bin_prob(State* s) {
  hi_bits_flag_ = hb2flag_[found_state_->symbol];
  return &bin_summ_[s->freq - 1][prev_success_ + ns2bs_indx_[ptr<Context>(min_context_->suffix)->num_stats - 1] +
                                 hi_bits_flag_ + 2 * hb2flag_[s->symbol] + ((run_length_ >> 26) & 0x20)];
}

// Reads like its twin Ppmd8::decode_symbol, but num_stats counts all symbols here and the binary
// context and its update follow variant H (a high-bits flag kept across symbols): kept apart so
// each stays its encoder's mirror.
template <class RC>
int Ppmd7::decode_symbol(RC& rc) {
  int8_t char_mask[256];
  if (min_context_->num_stats != 1) {
    State* s = ptr<State>(min_context_->stats);
    uint32_t count = rc.threshold(min_context_->summ_freq), hi_cnt = s->freq;
    if (count < hi_cnt) {
      rc.decode(0, s->freq);
      found_state_ = s;
      uint8_t symbol = s->symbol;
      update1_0();
      return symbol;
    }
    prev_success_ = 0;
    unsigned i = min_context_->num_stats - 1u;
    do {
      if ((hi_cnt += (++s)->freq) > count) {
        rc.decode(hi_cnt - s->freq, s->freq);
        found_state_ = s;
        uint8_t symbol = s->symbol;
        update1();
        return symbol;
      }
    } while (--i);
    // A count at or past the total lies outside every symbol and the escape, so the data is
    // damaged.
    if (count >= min_context_->summ_freq) return kDataError;
    hi_bits_flag_ = hb2flag_[found_state_->symbol];
    rc.decode(hi_cnt, min_context_->summ_freq - hi_cnt);
    std::memset(char_mask, -1, sizeof char_mask);
    char_mask[s->symbol] = 0;
    i = min_context_->num_stats - 1u;
    do {
      char_mask[(--s)->symbol] = 0;
    } while (--i);
  } else {
    State* one = min_context_->one_state();
    uint16_t* prob = bin_prob(one);
    // A 0 bit means the lone symbol. The probability moves toward it by its mean share, or away on
    // an escape.
    if (rc.decode_bit(*prob, kBinScale) == 0) {
      *prob = static_cast<uint16_t>(*prob + (1 << kIntBits) - get_mean(*prob));
      uint8_t symbol = one->symbol;
      update_bin(one);
      return symbol;
    }
    *prob = static_cast<uint16_t>(*prob - get_mean(*prob));
    // init_esc_ carries this escape's strength into update_model, which seeds new arrays' escape
    // counts with it.
    init_esc_ = kExpEscape[*prob >> 10];
    std::memset(char_mask, -1, sizeof char_mask);
    char_mask[one->symbol] = 0;
    prev_success_ = 0;
  }
  for (;;) {
    State* ps[256];
    uint32_t freq_sum, count, hi_cnt;
    unsigned i, num, num_masked = min_context_->num_stats;
    // A suffix holds every symbol of its child, so a suffix with no more symbols than are masked
    // is skipped too. Escaping past the root is the end mark.
    do {
      order_fall_++;
      if (!min_context_->suffix) return kEndMark;
      min_context_ = ptr<Context>(min_context_->suffix);
    } while (min_context_->num_stats == num_masked);
    hi_cnt = 0;
    State* s = ptr<State>(min_context_->stats);
    i = 0;
    num = min_context_->num_stats - num_masked;
    // Masked states add nothing (freq & 0) and do not advance i. ps therefore ends with the num
    // unmasked states first, and hi_cnt is their total.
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
      // The estimator adapts only while shift is below kPeriodBits. Each time count runs out, summ
      // doubles, and count is refilled as shift grows.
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
    // On another escape the estimator's sum takes the whole total, and every unmasked symbol here
    // is masked for the next suffix.
    see->summ = static_cast<uint16_t>(see->summ + freq_sum);
    do {
      char_mask[ps[--i]->symbol] = 0;
    } while (i != 0);
  }
}

// decode_symbol is defined in this file, so each range decoder used with it needs an instantiation
// here.
template int Ppmd7::decode_symbol<SevenZipRangeDecoder>(SevenZipRangeDecoder&);
template int Ppmd7::decode_symbol<Rar3RangeDecoder>(Rar3RangeDecoder&);

// ---- range decoders ----

bool RangeInput::refill() {
  if (ended_ || failure_) return false;
  auto r = in_.read(buf_.get(), kChunk);
  if (!r) {
    failure_ = std::move(r).error();
    return false;
  }
  if (*r == 0) {
    ended_ = true;
    return false;
  }
  pos_ = 0;
  len_ = *r;
  return true;
}

// A 7z stream starts with a zero byte and then four bytes of code, which must be below the initial
// range.
bool SevenZipRangeDecoder::init() {
  code_ = 0;
  range_ = 0xFFFFFFFF;
  if (in_.next() != 0) return false;
  for (int i = 0; i < 4; i++) code_ = (code_ << 8) | in_.next();
  return code_ < 0xFFFFFFFF;
}

// Splits the range at (range_ / total) * size0. A code below it is bit 0 and keeps the lower part;
// otherwise bit 1 takes the upper part.
uint32_t SevenZipRangeDecoder::decode_bit(uint32_t size0, uint32_t total) {
  uint32_t bound = (range_ / total) * size0;
  uint32_t bit;
  if (code_ < bound) {
    bit = 0;
    range_ = bound;
  } else {
    bit = 1;
    code_ -= bound;
    range_ -= bound;
  }
  normalize();
  return bit;
}

void Rar3RangeDecoder::init() {
  low_ = code_ = 0;
  range_ = 0xFFFFFFFF;
  for (int i = 0; i < 4; i++) code_ = (code_ << 8) | in_.next();
}

// Shifts in a byte while the top bytes of low_ and low_ + range_ agree. When they differ but
// range_ is below kBot, range_ is cut to the bits of -low_ below kBot so shifting can go on.
void Rar3RangeDecoder::normalize() {
  for (;;) {
    if ((low_ ^ (low_ + range_)) >= kTop) {
      if (range_ >= kBot) break;
      range_ = (0u - low_) & (kBot - 1);
    }
    code_ = (code_ << 8) | in_.next();
    range_ <<= 8;
    low_ <<= 8;
  }
}

// ---- the 7z coder ----

namespace {

class Ppmd7Reader : public ByteReader {
 public:
  Ppmd7Reader(std::unique_ptr<ByteReader> in, uint64_t size)
      : in_(std::move(in)), input_(*in_), rc_(input_), left_(size) {}
  bool setup(unsigned order, uint32_t memory) {
    if (!model_.allocate(memory)) return false;
    model_.init(order);
    return true;
  }
  Result<size_t> read(uint8_t* out, size_t n) override {
    if (left_ == 0 || n == 0) return size_t{0};
    if (!started_) {
      started_ = true;
      // Starting on the first read keeps construction from touching the input. A failed start
      // reports the source's error when there is one.
      if (!rc_.init()) return input_.failure() ? *input_.failure() : Error::corrupt("PPMd 数据错误");
    }
    if (n > left_) n = static_cast<size_t>(left_);
    for (size_t i = 0; i < n; i++) {
      int sym = model_.decode_symbol(rc_);
      // A negative symbol or an overrun reported by input_ ends the read, and a source failure
      // outranks the corrupt error.
      if (sym < 0 || input_.overrun()) {
        if (input_.failure()) return *input_.failure();
        return Error::corrupt(sym == Ppmd7::kEndMark ? "PPMd 数据提前结束" : "PPMd 数据错误");
      }
      out[i] = static_cast<uint8_t>(sym);
    }
    left_ -= n;
    return n;
  }

 private:
  // input_ reads through *in_ and rc_ through input_; members are built in declaration order, so
  // this order must stay.
  std::unique_ptr<ByteReader> in_;
  RangeInput input_;
  SevenZipRangeDecoder rc_;
  Ppmd7 model_;
  uint64_t left_;
  bool started_ = false;
};

}  // namespace

// Checks the stream's parameters, then the caller's memory cap, before anything is allocated, so a
// model that is too large fails as a limit error without allocating.
Result<std::unique_ptr<ByteReader>> ppmd7_reader(std::unique_ptr<ByteReader> in, unsigned order, uint32_t memory,
                                                 uint64_t size, uint64_t memory_cap) {
  if (order < Ppmd7::kMinOrder || order > Ppmd7::kMaxOrder || memory < Ppmd7::kMinMemory ||
      memory > Ppmd7::kMaxMemory)
    return Error::corrupt("PPMd 参数无效");
  if (memory > memory_cap)
    return Error::limit("PPMd 模型需要 " + std::to_string(memory >> 20) + " MiB，上限为 " +
                        std::to_string(memory_cap >> 20) + " MiB");
  auto r = std::make_unique<Ppmd7Reader>(std::move(in), size);
  if (!r->setup(order, memory)) return Error::limit("PPMd 模型内存分配失败");
  return std::unique_ptr<ByteReader>(std::move(r));
}

}  // namespace vellox::codecs
