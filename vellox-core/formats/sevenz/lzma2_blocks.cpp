#include "formats/sevenz/lzma2_blocks.h"

#include <lzma.h>

#include <algorithm>
#include <optional>

#include "platform/ordered_pool.h"

namespace vellox::sevenz {

namespace {

// A block is held whole while it waits its turn: at most this much per block, and
// workers + 1 blocks at a time.
constexpr uint64_t kMaxBlock = uint64_t{64} << 20;

// The chunk headers, read from the file without decoding anything.
class ChunkWalk {
 public:
  ChunkWalk(const RandomAccessFile& file, uint64_t offset, uint64_t packed)
      : file_(file), at_(offset), end_(offset + packed) {}

  std::vector<Lzma2Block> blocks(uint64_t unpacked) {
    std::vector<Lzma2Block> out;
    bool props_known = false;
    uint64_t total = 0;
    for (;;) {
      // One read takes the longest header; a shorter one ends the stream only if it says so.
      uint8_t h[6];
      const size_t avail = static_cast<size_t>(std::min<uint64_t>(sizeof h, end_ - at_));
      if (avail == 0 || !file_.read_exact_at(at_, h, avail).ok()) return {};
      const uint8_t control = h[0];
      if (control == 0x00) break;  // the end mark
      const bool lzma = control >= 0x80;
      if (!lzma && control > 2) return {};
      const size_t header = lzma ? (control >= 0xC0 ? 6 : 5) : 3;
      if (header > avail) return {};
      uint64_t size = (uint64_t{h[1]} << 8 | h[2]) + 1;
      uint64_t body = size;
      if (lzma) {
        size += uint64_t{control & 0x1Fu} << 16;
        body = (uint64_t{h[3]} << 8 | h[4]) + 1;
      }
      // A dictionary reset starts a block; an LZMA chunk after it must bring its own properties,
      // or the block would depend on the one before.
      const bool reset = control == 0x01 || control >= 0xE0;
      if (reset || out.empty()) {
        if (!reset) return {};
        out.push_back({at_, 0, 0});
        props_known = false;
      }
      if (lzma) {
        if (control < 0xC0 && !props_known) return {};
        props_known = true;
      }
      out.back().packed += header + body;
      out.back().unpacked += size;
      if (out.back().unpacked > kMaxBlock) return {};
      total += size;
      at_ += header + body;
      if (at_ > end_) return {};
    }
    if (total != unpacked || out.size() < 2) return {};
    return out;
  }

 private:
  const RandomAccessFile& file_;
  uint64_t at_, end_;
};

// One block's bytes, or nothing when it does not decode cleanly to its size.
using Decoded = std::optional<std::vector<uint8_t>>;

Decoded decode_block(const RandomAccessFile& file, const Lzma2Block& block, uint32_t dict_size) {
  std::vector<uint8_t> in(block.packed + 1);
  if (!file.read_exact_at(block.offset, in.data(), block.packed).ok()) return std::nullopt;
  in.back() = 0x00;  // the end mark the stream has only after its last block
  lzma_options_lzma opt{};
  opt.dict_size = static_cast<uint32_t>(std::clamp<uint64_t>(block.unpacked, LZMA_DICT_SIZE_MIN, dict_size));
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(block.unpacked);
  size_t in_pos = 0, out_pos = 0;
  const lzma_ret rc =
      lzma_raw_buffer_decode(filters, nullptr, in.data(), &in_pos, in.size(), out.data(), &out_pos, out.size());
  if (rc != LZMA_OK || in_pos != in.size() || out_pos != out.size()) return std::nullopt;
  return out;
}

class ParallelLzma2 : public ByteReader {
 public:
  ParallelLzma2(const RandomAccessFile& file, std::vector<Lzma2Block> blocks, uint32_t dict_size, SerialLzma2 serial)
      : file_(file), blocks_(std::move(blocks)), dict_size_(dict_size), serial_(std::move(serial)) {}

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (serial_reader_) return serial_reader_->read(buf, n);
    while (current_.remaining() == 0) {
      if (taken_ == blocks_.size()) return size_t{0};
      fill();
      Decoded next = pool_.take();
      if (!next) return fall_back(buf, n);
      current_ = MemoryReader(std::move(*next));
      ++taken_;
    }
    return current_.read(buf, n);
  }

 private:
  // Keeps the workers busy and one block more waiting.
  void fill() {
    while (submitted_ < blocks_.size() && pool_.pending() < pool_.workers() + 1) {
      const Lzma2Block block = blocks_[submitted_++];
      pool_.submit([this, block] { return decode_block(file_, block, dict_size_); });
    }
  }

  // The block being taken did not decode: from its start on the serial decoder takes over, and
  // says what is wrong as it would have without the workers.
  Result<size_t> fall_back(uint8_t* buf, size_t n) {
    Lzma2Block rest = blocks_[taken_];
    rest.packed = blocks_.back().offset + blocks_.back().packed - rest.offset;
    rest.unpacked = 0;
    for (size_t i = taken_; i < blocks_.size(); ++i) rest.unpacked += blocks_[i].unpacked;
    auto reader = serial_(rest);
    if (!reader) return std::move(reader).error();
    serial_reader_ = std::move(*reader);
    return serial_reader_->read(buf, n);
  }

  const RandomAccessFile& file_;
  std::vector<Lzma2Block> blocks_;
  uint32_t dict_size_;
  SerialLzma2 serial_;
  OrderedPool<Decoded> pool_;  // last of the state the jobs use, so it is joined first
  size_t submitted_ = 0, taken_ = 0;
  MemoryReader current_;  // the block being read
  std::unique_ptr<ByteReader> serial_reader_;
};

}  // namespace

std::vector<Lzma2Block> lzma2_blocks(const RandomAccessFile& file, uint64_t offset, uint64_t packed,
                                     uint64_t unpacked) {
  return ChunkWalk(file, offset, packed).blocks(unpacked);
}

std::unique_ptr<ByteReader> parallel_lzma2_reader(const RandomAccessFile& file, std::vector<Lzma2Block> blocks,
                                                  uint32_t dict_size, SerialLzma2 serial) {
  return std::make_unique<ParallelLzma2>(file, std::move(blocks), dict_size, std::move(serial));
}

}  // namespace vellox::sevenz
