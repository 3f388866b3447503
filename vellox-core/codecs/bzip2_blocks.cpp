#include "codecs/bzip2_blocks.h"

#include <bzlib.h>

#include <algorithm>
#include <vector>

#include "platform/ordered_pool.h"

namespace vellox::codecs {

namespace {

constexpr uint64_t kEndMagic = 0x177245385090;  // 48 bits after the last block

// One piece compressed as a stream of its own, and where its one block lies in it.
struct CompressedPiece {
  std::vector<uint8_t> bytes;
  uint64_t begin_bit = 0, end_bit = 0;
  uint32_t crc = 0;
};

uint64_t bits_at(const std::vector<uint8_t>& b, uint64_t bit, unsigned count) {
  uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i, ++bit) v = (v << 1) | ((b[bit / 8] >> (7 - bit % 8)) & 1);
  return v;
}

Result<CompressedPiece> compress_piece(const std::vector<uint8_t>& data, int level) {
  CompressedPiece piece;
  unsigned capacity = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  piece.bytes.resize(capacity);
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(piece.bytes.data()), &capacity,
                                    const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                    static_cast<unsigned>(data.size()), level, 0, 0);
  if (rc == BZ_MEM_ERROR) return Error::limit("bzip2 编码器内存不足");
  if (rc != BZ_OK) return Error::other("bzip2 编码失败");
  piece.bytes.resize(capacity);
  // The stream ends with the end marker and the combined checksum, then up to 7 zero bits; with
  // one block that checksum is the block's own.
  const uint64_t total = uint64_t{capacity} * 8;
  for (unsigned pad = 0; pad < 8 && total >= 32 + 80 + pad; ++pad) {
    uint64_t trailer = total - pad - 80;
    if (bits_at(piece.bytes, trailer, 48) != kEndMagic || bits_at(piece.bytes, total - pad, pad) != 0) continue;
    piece.begin_bit = 32;  // after "BZh" and the level digit
    piece.end_bit = trailer;
    piece.crc = static_cast<uint32_t>(bits_at(piece.bytes, trailer + 48, 32));
    return piece;
  }
  return Error::other("bzip2 编码失败");
}

}  // namespace

struct Bzip2BlocksWriter::State {
  State(ByteWriter& o, int l, size_t w)
      : out(o),
        level(std::clamp(l, 1, 9)),
        // Run-length coding inside bzip2 grows input by at most 5/4 before the block limit
        // (100 000 × level − 19 bytes) applies, so a piece this size always fills one block.
        piece_size(static_cast<size_t>((100000 * level - 19 - 8) * 4 / 5)),
        workers(std::max<size_t>(1, w)),
        pool(workers) {}

  // Appends the low `count` (at most 32) bits of `value`, most significant first.
  Status put_bits(uint64_t value, unsigned count) {
    bit_buffer = (bit_buffer << count) | (value & ((uint64_t{1} << count) - 1));
    bit_count += count;
    while (bit_count >= 8) {
      bit_count -= 8;
      pending.push_back(static_cast<uint8_t>(bit_buffer >> bit_count));
    }
    if (pending.size() >= kChunk) return flush_bytes();
    return {};
  }
  Status flush_bytes() {
    if (pending.empty()) return {};
    VX_TRY(out.write(pending.data(), pending.size()));
    pending.clear();
    return {};
  }
  Status splice(const CompressedPiece& piece) {
    uint64_t bit = piece.begin_bit;
    for (; bit < piece.end_bit && bit % 8 != 0; ++bit) VX_TRY(put_bits(bits_at(piece.bytes, bit, 1), 1));
    for (; bit + 8 <= piece.end_bit; bit += 8) VX_TRY(put_bits(piece.bytes[bit / 8], 8));
    for (; bit < piece.end_bit; ++bit) VX_TRY(put_bits(bits_at(piece.bytes, bit, 1), 1));
    combined = ((combined << 1) | (combined >> 31)) ^ piece.crc;
    return {};
  }
  Status take_one() {
    auto piece = pool.take();
    if (!piece) return std::move(piece).error();
    return splice(*piece);
  }
  Status submit_filled() {
    if (filling.empty()) return {};
    auto data = std::make_shared<std::vector<uint8_t>>(std::move(filling));
    filling = {};
    int l = level;
    pool.submit([data, l] { return compress_piece(*data, l); });
    // Two pieces per worker keep every core busy while the oldest is spliced.
    while (pool.pending() >= 2 * workers) VX_TRY(take_one());
    return {};
  }

  ByteWriter& out;
  int level;
  size_t piece_size, workers;
  std::vector<uint8_t> filling, pending;
  uint64_t bit_buffer = 0;
  unsigned bit_count = 0;
  uint32_t combined = 0;
  bool started = false;
  OrderedPool<Result<CompressedPiece>> pool;
};

Bzip2BlocksWriter::Bzip2BlocksWriter(ByteWriter& out, int level, size_t workers)
    : s_(std::make_unique<State>(out, level, workers)) {}

Bzip2BlocksWriter::~Bzip2BlocksWriter() = default;

Status Bzip2BlocksWriter::write(const uint8_t* p, size_t n) {
  if (!s_->started) {
    s_->started = true;
    const uint8_t header[4] = {'B', 'Z', 'h', static_cast<uint8_t>('0' + s_->level)};
    for (uint8_t c : header) VX_TRY(s_->put_bits(c, 8));
  }
  while (n > 0) {
    size_t room = s_->piece_size - s_->filling.size();
    size_t take = std::min(room, n);
    s_->filling.insert(s_->filling.end(), p, p + take);
    p += take;
    n -= take;
    if (s_->filling.size() == s_->piece_size) VX_TRY(s_->submit_filled());
  }
  return {};
}

Status Bzip2BlocksWriter::finish() {
  VX_TRY(write(nullptr, 0));
  VX_TRY(s_->submit_filled());
  while (s_->pool.pending() > 0) VX_TRY(s_->take_one());
  VX_TRY(s_->put_bits(kEndMagic >> 24, 24));
  VX_TRY(s_->put_bits(kEndMagic & 0xFFFFFF, 24));
  VX_TRY(s_->put_bits(s_->combined, 32));
  if (s_->bit_count > 0) VX_TRY(s_->put_bits(0, 8 - s_->bit_count));
  return s_->flush_bytes();
}

}  // namespace vellox::codecs
