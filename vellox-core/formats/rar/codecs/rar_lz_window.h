// What the RAR 1.5, 2.0 and 2.9 decoders share: the sliding window, the packed-bit input,
// member boundaries in a solid stream, and handing decoded bytes to the caller.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/rar/codecs/rar_bits.h"
#include "util.h"

namespace vellox::codecs {

// Decodes one member's bytes after another; a solid member continues the previous state.
class RarLzDecoder {
 public:
  virtual ~RarLzDecoder() = default;

  // Prepares for a member whose packed bytes come from `packed` (`packed_size` of them) and
  // which unpacks to `unpacked_size` bytes. `solid` keeps the window and tables of the member
  // before; `window_size` is the member's dictionary (a power of two, capped by the caller).
  Status begin(ByteReader& packed, uint64_t packed_size, uint64_t unpacked_size, bool solid, size_t window_size);

  // Decoded bytes of the current member; 0 at its end.
  Result<size_t> read(uint8_t* buf, size_t n);

  // After a member's bytes were all read: consume what the compressor wrote behind them (the
  // end-of-file mark, the tables of the next member) so that a solid member can follow.
  // False when a method that ends every member with a mark did not reach it: for encrypted
  // data the sign of a wrong key, since RAR 3 keeps no password check of its own.
  bool finish_member();

 protected:
  // Room kept free in the window beyond the unflushed bytes: more than any single match.
  static constexpr size_t kWindowMargin = 0x1000;

  static Error corrupt(const char* what) { return Error::corrupt(std::string("RAR 数据损坏：") + what); }

  // Clears everything a non-solid member starts without.
  virtual void reset() = 0;
  // Called after the input is positioned at a member's first packed byte.
  virtual Status start_member(bool solid) = 0;
  // Decodes until the window position reaches `target` or the member's stream ends.
  virtual Status decode(uint64_t target) = 0;
  // Moves decoded window bytes to the output (the 2.9 decoder applies its filters here).
  virtual Status flush() {
    emit_window(flushed_, pos_);
    flushed_ = pos_;
    return Status();
  }
  // Decodes past the member's last byte for the marks that end it; false when the method has
  // such a mark and it was not found (default: no mark).
  virtual bool drain() { return true; }

  void put(uint8_t b) { win_[size_t(pos_++) & mask_] = b; }
  void copy_match(uint64_t dist, uint32_t len) {
    size_t dst = size_t(pos_) & mask_;
    size_t src = size_t(pos_ - dist) & mask_;
    pos_ += len;
    uint8_t* w = win_.data();
    if (dist >= len && dst + len <= win_.size() && src + len <= win_.size()) {
      std::memcpy(w + dst, w + src, len);
      return;
    }
    if (dst + len <= win_.size() && src + len <= win_.size()) {
      for (uint32_t i = 0; i < len; ++i) w[dst + i] = w[src + i];
      return;
    }
    for (uint32_t i = 0; i < len; ++i) {
      w[dst] = w[src];
      dst = (dst + 1) & mask_;
      src = (src + 1) & mask_;
    }
  }
  // Appends window bytes [from, to) to the output, as far as the member still wants them.
  void emit_window(uint64_t from, uint64_t to) {
    while (from < to) {
      size_t at = size_t(from) & mask_;
      size_t n = size_t(std::min<uint64_t>(to - from, win_.size() - at));
      emit(win_.data() + at, n);
      from += n;
    }
  }
  void emit(const uint8_t* p, size_t n) {
    uint64_t want = member_size_ - emitted_;
    if (n > want) n = size_t(want);
    out_.insert(out_.end(), p, p + n);
    emitted_ += n;
  }
  // Bytes of the current member already handed on (the file offset filters need).
  uint64_t member_offset() const { return emitted_; }
  size_t window_size() const { return win_.size(); }
  // Decoding may not run further ahead of the flushed position than this.
  uint64_t decode_limit() const { return flushed_ + win_.size() - kWindowMargin; }

  RarBitInput in_;
  std::vector<uint8_t> win_;
  size_t mask_ = 0;
  uint64_t pos_ = 0;      // window position of the next byte, counted from the stream start
  uint64_t flushed_ = 0;  // bytes before this have gone to the output
  uint64_t emitted_ = 0;  // bytes of the current member handed to the output
  uint64_t member_size_ = 0;
  bool stream_end_ = false;  // the member's packed stream said it ends (or ran out)
  bool started_ = false;     // a member has been begun since the last reset

 private:
  std::vector<uint8_t> out_;
  size_t out_pos_ = 0;
  bool finished_ = false;
  bool ended_cleanly_ = true;
};

}  // namespace vellox::codecs
