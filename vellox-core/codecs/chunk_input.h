// The input side every stream decoder shares: 64 KiB chunks pulled from a source on demand.
//
// Every decoder factory here takes its input by std::unique_ptr<ByteReader> and the reader it
// returns owns that input: decoders chain (section, decryption, filters, decompression), and the
// top of a chain is the one object a caller keeps, whatever thread reads it and however long.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/thread_spare.h"
#include "util.h"

namespace vellox::codecs {

class ChunkInput {
 public:
  explicit ChunkInput(std::unique_ptr<ByteReader> source) : source_(std::move(source)), buf_(take_spare<Chunk>()) {}

  // Ensures at least one unconsumed byte; false when the source has ended and none is left.
  Result<bool> fill() {
    if (pos_ < end_) return true;
    if (eof_) return false;
    auto got = source_->read(buf_->data(), buf_->size());
    if (!got) return std::move(got).error();
    pos_ = 0;
    end_ = *got;
    if (end_ == 0) eof_ = true;
    return end_ > 0;
  }
  // The next byte, or -1 at the end of the source.
  Result<int> next_byte() {
    auto more = fill();
    if (!more) return std::move(more).error();
    if (!*more) return -1;
    return static_cast<int>((*buf_)[pos_++]);
  }
  uint8_t* data() { return buf_->data() + pos_; }
  size_t available() const { return end_ - pos_; }
  void consume(size_t n) { pos_ += n; }
  // True once the source has reported its end and every byte is consumed.
  bool exhausted() const { return eof_ && pos_ == end_; }

 private:
  using Chunk = std::array<uint8_t, kChunk>;
  std::unique_ptr<ByteReader> source_;
  Spare<Chunk> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

}  // namespace vellox::codecs
