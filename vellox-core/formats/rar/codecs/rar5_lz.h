// The RAR 5 LZ decoder: blocks with Huffman tables, matches with a four-entry distance cache,
// and the DELTA, E8, E8E9 and ARM filters applied to the output. A solid member continues the
// window, tables and distance cache of the member decoded before it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "formats/rar/codecs/rar5_huffman.h"
#include "model.h"

namespace vellox::codecs {

// Packed bytes of one member, already decrypted. read() returns 0 only at the end.
class Rar5Input {
 public:
  virtual ~Rar5Input() = default;
  virtual Result<size_t> read(uint8_t* buf, size_t n) = 0;
};

// Receives the unpacked bytes.
class Rar5Output {
 public:
  virtual ~Rar5Output() = default;
  virtual Status put(const uint8_t* data, size_t n) = 0;
};

class Rar5Decoder {
 public:
  // window: the largest dictionary any member will ask for (the caller has capped it).
  explicit Rar5Decoder(uint64_t dictionary);
  ~Rar5Decoder();
  Rar5Decoder(const Rar5Decoder&) = delete;
  Rar5Decoder& operator=(const Rar5Decoder&) = delete;

  uint64_t dictionary() const { return dictionary_; }

  // Decodes one member. size: the unpacked size when known (decoding stops there).
  // version: the algorithm version of the member (0, or 1 for the wider distance table).
  // Returns the bytes written. After a failure the state is unusable until reset().
  Result<uint64_t> decode(Rar5Input& in, bool solid, unsigned version, std::optional<uint64_t> size,
                             Rar5Output& out);
  void reset();

 private:
  struct Filter {
    uint64_t start;
    uint32_t length;
    uint8_t type;
    uint8_t channels;
  };

  Status refill();
  Status read_block_header();
  Status read_tables();
  Status read_filter();
  Status flush(bool final);
  Status emit_window(uint64_t from, uint64_t to);
  Status emit(const uint8_t* p, size_t n);
  Status apply_filter(const Filter& f);

  Status copy_match_slow(uint32_t length, uint64_t distance);
  Status decode_symbols(uint64_t pos_limit, uint64_t out_limit);

  [[gnu::always_inline]] uint64_t peek64() const {
    uint64_t v;
    std::memcpy(&v, buf_.get() + (pos_ >> 3), 8);
    return __builtin_bswap64(v) << (pos_ & 7);
  }
  [[gnu::always_inline]] uint32_t bits(unsigned n) {
    if (n == 0) return 0;
    const uint32_t v = static_cast<uint32_t>(peek64() >> (64 - n));
    pos_ += n;
    return v;
  }
  [[gnu::always_inline]] uint32_t symbol(const Rar5Huffman& h) {
    unsigned used = 0;
    const uint32_t s = h.decode(static_cast<uint32_t>(peek64() >> 48), used);
    pos_ += used;
    return s;
  }

  uint64_t dictionary_;
  uint64_t window_size_;
  uint64_t mask_;
  uint8_t* window_ = nullptr;

  // Stream state carried between solid members.
  uint64_t written_ = 0;  // bytes put into the window since the last reset
  uint64_t old_dist_[4] = {};
  uint32_t last_length_ = 0;
  bool tables_ready_ = false;
  Rar5Huffman main_, dist_, low_dist_, rep_len_;

  // Per member.
  Rar5Input* in_ = nullptr;
  Rar5Output* out_ = nullptr;
  std::optional<uint64_t> size_;
  uint64_t member_start_ = 0;
  uint64_t member_out_ = 0;
  uint64_t flushed_ = 0;
  uint64_t next_flush_ = 0;
  unsigned dist_count_ = 64;
  std::vector<Filter> filters_;
  size_t filter_head_ = 0;
  std::vector<uint8_t> filter_buf_, filter_out_;

  // Input buffer: buf_[0] is byte base_ of the packed stream; pos_ counts bits into buf_.
  std::unique_ptr<uint8_t[]> buf_;  // not zero-filled: pages are touched only as input arrives
  size_t in_end_ = 0;
  uint64_t base_ = 0;
  uint64_t pos_ = 0;
  uint64_t refill_at_ = 0;
  bool eof_ = false;
  uint64_t block_end_ = 0;   // absolute bit position where the current block's data ends
  uint64_t next_block_ = 0;  // absolute byte position of the next block header
  bool in_block_ = false;
  bool last_block_ = false;
};

}  // namespace vellox::codecs
