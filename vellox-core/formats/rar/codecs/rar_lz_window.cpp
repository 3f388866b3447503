/*
 * Runs RarLzDecoder one member at a time. begin() prepares the window and bit input. read()
 * decodes a slice of at most 256 KiB into the window, flushes it into out_ and copies out_ to the
 * caller. finish_member() calls drain() once and caches the result. A non-solid member restarts at
 * window position 0, growing win_ if needed, while a solid one continues at pos_.
 */
#include "formats/rar/codecs/rar_lz_window.h"

namespace vellox::codecs {

Status RarLzDecoder::begin(ByteReader& packed, uint64_t packed_size, uint64_t unpacked_size, bool solid,
                           size_t window_size) {
  // With no earlier member there is nothing to continue, so the first is decoded as non-solid.
  if (!started_) solid = false;
  if (!solid) {
    // A fresh member may still grow the window; a solid one keeps what the group began with.
    if (win_.size() < window_size) {
      win_.assign(window_size, 0);
      mask_ = window_size - 1;
    }
    pos_ = flushed_ = 0;
    reset();
  }
  started_ = true;
  in_.reset(&packed, packed_size);
  member_size_ = unpacked_size;
  emitted_ = 0;
  stream_end_ = false;
  finished_ = false;
  out_.clear();
  out_pos_ = 0;
  flushed_ = pos_;
  return start_member(solid);
}

Result<size_t> RarLzDecoder::read(uint8_t* buf, size_t n) {
  while (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
    if (emitted_ >= member_size_) return size_t(0);
    if (stream_end_ && flushed_ == pos_) return corrupt("压缩数据提前结束");
    // Decode a slice, bounded by the room in the window, then hand it on.
    uint64_t want = member_size_ - emitted_;
    uint64_t target = pos_ + std::min<uint64_t>(want, 1 << 18);
    target = std::min(target, decode_limit());
    if (target > pos_ && !stream_end_) VX_TRY(decode(target));
    if (in_.failure()) return *in_.failure();
    uint64_t before = flushed_;
    size_t out_before = out_.size();
    VX_TRY(flush());
    // Nothing flushed or added while decoding can go no further means a pending filter block can
    // never complete, so this fails instead of looping.
    if (flushed_ == before && out_.size() == out_before && (pos_ >= decode_limit() || stream_end_))
      return corrupt("过滤器数据块无法完成");
  }
  size_t k = std::min(n, out_.size() - out_pos_);
  std::memcpy(buf, out_.data() + out_pos_, k);
  out_pos_ += k;
  return k;
}

bool RarLzDecoder::finish_member() {
  if (finished_ || !started_) return ended_cleanly_;
  finished_ = true;
  ended_cleanly_ = drain();
  return ended_cleanly_;
}

}  // namespace vellox::codecs
