/*
 * Decodes RAR 5 LZ data into a circular window whose size is a power of two. decode() pulls packed
 * bytes into buf_ through refill() and sets up each block with read_block_header() and
 * read_tables(). decode_symbols() then writes literals and matches into the window. written_,
 * flushed_ and filter starts count bytes since the last reset and are masked into the window with
 * mask_. flush() sends bytes out in order, plain ranges through emit_window() and filter blocks
 * through apply_filter(). A solid member keeps written_, the distance cache and the tables;
 * otherwise reset() clears them first.
 */
#include "formats/rar/codecs/rar5_lz.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vellox::codecs {

namespace {

constexpr size_t kInputSize = size_t{1} << 20;
constexpr size_t kPad = 64;                        // zero bytes after the input so peeks never read past it
// decode() pauses to flush once written_ reaches next_flush_, which flush() normally sets this far
// past flushed_.
constexpr uint64_t kFlushStep = uint64_t{1} << 20;
constexpr uint32_t kMaxFilterLength = 0x400000;   // longest filter block the format allows
constexpr size_t kMaxFilters = 8192;
constexpr uint64_t kMinWindow = uint64_t{1} << 23; // room for a pending filter block and a flush step
// Table sizes: main holds 256 literals, 256 (filter), 257 (repeat last match), 258..261 (cache)
// and 44 length slots from 262; the level table has 16 lengths and four repeat codes.
constexpr unsigned kMainCount = 306, kLowDistCount = 16, kRepCount = 44, kLevelCount = 20;

enum FilterType : uint8_t { kDelta = 0, kE8 = 1, kE8E9 = 2, kArm = 3 };

Error bad(const char* what) { return Error::corrupt(what); }

uint32_t get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }  // little-endian host
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// window_size_ doubles from kMinWindow until it covers the dictionary, e.g. 20 MiB gives 8, 16,
// then 32 MiB, so mask_ can wrap positions.
Rar5Decoder::Rar5Decoder(uint64_t dictionary) : dictionary_(dictionary) {
  window_size_ = kMinWindow;
  while (window_size_ < dictionary) window_size_ <<= 1;
  mask_ = window_size_ - 1;
  buf_.reset(new uint8_t[kInputSize + kPad]);
  std::memset(buf_.get(), 0, kPad);
}

Rar5Decoder::~Rar5Decoder() { std::free(window_); }

// Window bytes stay in place, but with written_ at zero every distance check against written_
// makes them unreachable.
void Rar5Decoder::reset() {
  written_ = 0;
  std::memset(old_dist_, 0, sizeof old_dist_);
  last_length_ = 0;
  tables_ready_ = false;
}

Status Rar5Decoder::refill() {
  // Whole bytes behind pos_ are dropped and base_ advances, e.g. pos_ at bit 8003 drops 1000 bytes
  // and leaves pos_ at 3; the min caps the drop at what is buffered.
  const size_t consumed = std::min<size_t>(pos_ >> 3, in_end_);
  std::memmove(buf_.get(), buf_.get() + consumed, in_end_ - consumed);
  in_end_ -= consumed;
  base_ += consumed;
  pos_ -= uint64_t{consumed} * 8;
  while (!eof_ && in_end_ < kInputSize) {
    auto got = in_->read(buf_.get() + in_end_, kInputSize - in_end_);
    if (!got) return std::move(got).error();
    if (*got == 0) eof_ = true;
    in_end_ += *got;
  }
  std::memset(buf_.get() + in_end_, 0, kPad);
  // Refill again once fewer than kPad bytes are ahead; at the end, check every step instead.
  refill_at_ = eof_ ? uint64_t{in_end_} * 8 : uint64_t{in_end_ - kPad} * 8;
  // Once input has ended, a bit position past the real bytes means symbols were decoded from
  // padding.
  if (eof_ && pos_ > uint64_t{in_end_} * 8) return bad("truncated compressed data");
  return {};
}

Status Rar5Decoder::read_block_header() {
  if (next_block_ < base_) return bad("invalid block position");
  // Skip to the header, which a long block may have put beyond the buffered input.
  while (!eof_ && next_block_ - base_ + 8 > in_end_) {
    // Pointing pos_ at the header, or at the buffer end, makes refill() discard everything before
    // it.
    pos_ = std::min<uint64_t>(next_block_ - base_, in_end_) * 8;
    auto r = refill();
    if (!r) return r;
  }
  const uint64_t rel = next_block_ - base_;
  if (rel + 2 > in_end_) return bad("truncated compressed data");
  pos_ = rel * 8;
  const uint8_t* p = buf_.get() + rel;
  const uint8_t flags = p[0];
  const unsigned count = ((flags >> 3) & 3) + 1;
  if (count == 4) return bad("invalid block header");
  if (rel + 2 + count > in_end_) return bad("truncated compressed data");
  // The checksum byte must equal 0x5A XOR the flags XOR every size byte (1 to 3 little-endian
  // bytes).
  uint8_t check = 0x5A ^ flags;
  uint64_t size = 0;
  for (unsigned i = 0; i < count; ++i) {
    size |= uint64_t{p[2 + i]} << (8 * i);
    check ^= p[2 + i];
  }
  if (check != p[1]) return bad("block header checksum mismatch");
  const uint64_t start = next_block_ + 2 + count;
  if (eof_ && start - base_ > in_end_) return bad("truncated compressed data");
  // The low three flag bits are the used bits of the last data byte minus one, e.g. start 100,
  // size 10, flags&7 = 2 gives 109*8 + 3 = 875; an empty block ends at its start.
  block_end_ = size == 0 ? start * 8 : (start + size - 1) * 8 + (flags & 7) + 1;
  next_block_ = start + size;
  // Bit 0x40 marks the last block; bit 0x80 says new tables follow.
  last_block_ = flags & 0x40;
  in_block_ = true;
  pos_ = (start - base_) * 8;
  if (flags & 0x80) return read_tables();
  if (!tables_ready_) return bad("block without Huffman tables");
  return {};
}

Status Rar5Decoder::read_tables() {
  uint8_t level_len[kLevelCount];
  // Each level length is 4 bits; 15 then 0 means length 15, and 15 then n > 0 means n + 2 zero
  // lengths, clipped at the table end.
  for (unsigned i = 0; i < kLevelCount;) {
    const uint8_t len = static_cast<uint8_t>(bits(4));
    if (len == 15) {
      unsigned zeros = bits(4);
      if (zeros == 0) {
        level_len[i++] = 15;
      } else {
        for (zeros += 2; zeros > 0 && i < kLevelCount; --zeros) level_len[i++] = 0;
      }
    } else {
      level_len[i++] = len;
    }
  }
  Rar5Huffman level;
  if (!level.build(level_len, kLevelCount)) return bad("invalid Huffman table");

  const unsigned total = kMainCount + dist_count_ + kLowDistCount + kRepCount;
  uint8_t lens[kMainCount + 80 + kLowDistCount + kRepCount];
  for (unsigned i = 0; i < total;) {
    if (pos_ > refill_at_) {
      auto r = refill();
      if (!r) return r;
    }
    const uint32_t n = symbol(level);
    // Symbols 0..15 are lengths; 16 and 17 repeat the previous length 3..10 or 11..138 times, 18
    // and 19 write that many zeros, e.g. 17 with value 5 gives 16.
    if (n < 16) {
      lens[i++] = static_cast<uint8_t>(n);
    } else if (n < 18) {
      unsigned count = n == 16 ? bits(3) + 3 : bits(7) + 11;
      if (i == 0) return bad("invalid Huffman table");
      for (; count > 0 && i < total; --count, ++i) lens[i] = lens[i - 1];
    } else if (n < 20) {
      unsigned count = n == 18 ? bits(3) + 3 : bits(7) + 11;
      for (; count > 0 && i < total; --count) lens[i++] = 0;
    } else {
      return bad("invalid Huffman table");
    }
  }
  const uint8_t* p = lens;
  if (!main_.build(p, kMainCount) || !dist_.build(p + kMainCount, dist_count_) ||
      !low_dist_.build(p + kMainCount + dist_count_, kLowDistCount) ||
      !rep_len_.build(p + kMainCount + dist_count_ + kLowDistCount, kRepCount))
    return bad("invalid Huffman table");
  tables_ready_ = true;
  return {};
}

Status Rar5Decoder::read_filter() {
  // A filter number is 2 bits giving 1 to 4 bytes, then those bytes, lowest first.
  auto number = [this] {
    const unsigned count = bits(2) + 1;
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) v |= bits(8) << (8 * i);
    return v;
  };
  const uint32_t start = number();
  const uint32_t length = number();
  const uint8_t type = static_cast<uint8_t>(bits(3));
  uint8_t channels = 0;
  if (type == kDelta) channels = static_cast<uint8_t>(bits(5) + 1);
  if (type > kArm) return bad("unsupported filter");
  if (length == 0 || length > kMaxFilterLength) return {};  // nothing a filter could apply to
  if (filters_.size() - filter_head_ >= kMaxFilters) return bad("too many filters");
  // The start is relative to the output written when the filter symbol was read.
  filters_.push_back(Filter{written_ + start, length, type, channels});
  return {};
}

Status Rar5Decoder::copy_match_slow(uint32_t length, uint64_t distance) {
  if (distance == 0 || distance > written_ || distance > dictionary_) return bad("invalid match distance");
  const uint64_t dst = written_ & mask_, src = (written_ - distance) & mask_;
  uint8_t* w = window_;
  // For short contiguous distances, copying byte by byte rereads bytes just written, so the
  // pattern repeats; distance 1 is a run of one byte.
  if (dst + length <= window_size_ && src + length <= window_size_ && distance < 8) {
    if (distance == 1) {
      std::memset(w + dst, w[src], length);
    } else {
      for (uint32_t i = 0; i < length; ++i) w[dst + i] = w[src + i];
    }
  } else {
    for (uint32_t i = 0; i < length; ++i) w[(dst + i) & mask_] = w[(src + i) & mask_];
  }
  written_ += length;
  return {};
}

Status Rar5Decoder::emit(const uint8_t* p, size_t n) {
  if (size_) n = static_cast<size_t>(std::min<uint64_t>(n, *size_ - member_out_));
  if (n == 0) return {};
  member_out_ += n;
  return out_->put(p, n);
}

Status Rar5Decoder::emit_window(uint64_t from, uint64_t to) {
  while (from < to) {
    const uint64_t at = from & mask_;
    // Splits at the window end, e.g. 30 bytes from 10 before the end go out as 10 and then 20.
    const uint64_t n = std::min(to - from, window_size_ - at);
    auto r = emit(window_ + at, static_cast<size_t>(n));
    if (!r) return r;
    from += n;
  }
  flushed_ = to;
  return {};
}

Status Rar5Decoder::apply_filter(const Filter& f) {
  const uint32_t n = f.length;
  // Copying out, and joining a wrapped range, lets the filter change only the output while the
  // window keeps the bytes later matches refer to.
  filter_buf_.resize(n);
  for (uint32_t i = 0; i < n;) {
    const uint64_t at = (f.start + i) & mask_;
    const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(n - i, window_size_ - at));
    std::memcpy(filter_buf_.data() + i, window_ + at, part);
    i += part;
  }
  uint8_t* data = filter_buf_.data();
  const uint32_t file_offset = static_cast<uint32_t>(f.start - member_start_);
  switch (f.type) {
    case kE8:
    case kE8E9: {
      // Relative call (and jump) targets were made absolute by the archiver; make them relative again.
      constexpr uint32_t kFileSize = 0x1000000;
      const uint8_t second = f.type == kE8E9 ? 0xE9 : 0xE8;
      for (uint32_t pos = 0; pos + 4 < n;) {
        const uint8_t b = data[pos++];
        if (b != 0xE8 && b != second) continue;
        const uint32_t offset = (pos + file_offset) % kFileSize;
        const uint32_t addr = get32(data + pos);
        // Read as signed: a negative addr whose sum with offset is not negative gets kFileSize
        // added; an addr from 0 below kFileSize gets offset subtracted; others stay.
        if (addr & 0x80000000u) {
          if (((addr + offset) & 0x80000000u) == 0) put32(data + pos, addr + kFileSize);
        } else if ((addr - kFileSize) & 0x80000000u) {
          put32(data + pos, addr - offset);
        }
        pos += 4;
      }
      break;
    }
    case kArm:
      for (uint32_t pos = 0; pos + 3 < n; pos += 4) {
        uint8_t* d = data + pos;
        if (d[3] != 0xEB) continue;  // BL instruction
        uint32_t offset = d[0] | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16;
        // The 24-bit operand loses the instruction's word index, e.g. pos 8 at file offset 0 turns
        // 0x000010 into 0x00000E; byte 3 is kept.
        offset -= (file_offset + pos) / 4;
        d[0] = static_cast<uint8_t>(offset);
        d[1] = static_cast<uint8_t>(offset >> 8);
        d[2] = static_cast<uint8_t>(offset >> 16);
      }
      break;
    case kDelta: {
      filter_out_.resize(n);
      uint32_t src = 0;
      // Input is stored channel by channel, and each output byte is its channel's previous one
      // minus the input; with 2 channels and n = 4, data[0..1] fill out[0] and out[2], data[2..3]
      // fill out[1] and out[3].
      for (uint32_t ch = 0; ch < f.channels; ++ch) {
        uint8_t prev = 0;
        for (uint32_t dst = ch; dst < n; dst += f.channels) {
          prev = static_cast<uint8_t>(prev - data[src++]);
          filter_out_[dst] = prev;
        }
      }
      data = filter_out_.data();
      break;
    }
  }
  auto r = emit(data, n);
  if (!r) return r;
  flushed_ = f.start + n;
  return {};
}

Status Rar5Decoder::flush(bool final) {
  while (flushed_ < written_) {
    if (filter_head_ < filters_.size()) {
      const Filter f = filters_[filter_head_];
      if (f.start < flushed_) { ++filter_head_; continue; }  // overlaps data already written
      if (f.start > flushed_) {
        auto r = emit_window(flushed_, std::min(f.start, written_));
        if (!r) return r;
        continue;
      }
      if (f.start + f.length > written_) {
        if (!final) break;
        ++filter_head_;  // the member ended inside the block: it goes out unfiltered
        continue;
      }
      auto r = apply_filter(f);
      if (!r) return r;
      ++filter_head_;
      continue;
    }
    auto r = emit_window(flushed_, written_);
    if (!r) return r;
  }
  if (filter_head_ == filters_.size()) {
    filters_.clear();
    filter_head_ = 0;
  }
  next_flush_ = flushed_ + kFlushStep;
  // A filter waiting at flushed_ needs its whole block decoded before it can be applied, e.g. a 4
  // MiB block moves next_flush_ to flushed_ + 4 MiB.
  if (filter_head_ < filters_.size() && filters_[filter_head_].start == flushed_)
    next_flush_ = std::max(next_flush_, flushed_ + filters_[filter_head_].length);
  return {};
}

Status Rar5Decoder::decode_symbols(uint64_t pos_limit, uint64_t out_limit) {
  uint8_t* const w = window_;
  const uint64_t mask = mask_;
  // Most matches neither wrap around the window nor overlap closely: copied here in 8-byte
  // steps (never past the match, which would clobber history the dictionary still reaches).
  auto copy = [&](uint32_t length, uint64_t distance) -> Status {
    const uint64_t dst = written_ & mask, src = (written_ - distance) & mask;
    // distance >= 8 keeps each 8-byte source chunk clear of its own destination; every other case
    // goes to copy_match_slow, which also validates the distance.
    if (distance >= 8 && distance <= written_ && distance <= dictionary_ && dst + length <= window_size_ &&
        src + length <= window_size_) {
      uint8_t* d = w + dst;
      const uint8_t* from = w + src;
      uint32_t i = 0;
      for (; i + 8 <= length; i += 8) std::memcpy(d + i, from + i, 8);
      for (; i < length; ++i) d[i] = from[i];
      written_ += length;
      return {};
    }
    return copy_match_slow(length, distance);
  };
  auto slot_length = [&](unsigned slot) -> uint32_t {
    // Slots 0..7 are lengths 2..9; a later slot takes slot/4 - 1 extra bits, e.g. slot 9 gives 2 +
    // (5 << 1) = 12 plus one bit, so 12 or 13.
    if (slot < 8) return 2 + slot;
    const unsigned lbits = slot / 4 - 1;
    return 2 + ((4 | (slot & 3)) << lbits) + bits(lbits);
  };

  while (pos_ < pos_limit && written_ < out_limit) {
    const uint32_t sym = symbol(main_);
    if (sym < 256) {
      w[written_ & mask] = static_cast<uint8_t>(sym);
      ++written_;
      continue;
    }
    if (sym >= 262) {
      if (sym >= kMainCount) return bad("invalid Huffman code");
      uint32_t length = slot_length(sym - 262);
      const uint32_t dslot = symbol(dist_);
      if (dslot >= dist_count_) return bad("invalid Huffman code");
      uint64_t distance = 1;
      // Slots 0..3 are distances 1..4; slot d above takes d/2 - 1 extra bits on base 1 + ((2 |
      // d&1) << bits), e.g. slot 4 gives 5 or 6.
      if (dslot < 4) {
        distance += dslot;
      } else {
        const unsigned dbits = dslot / 2 - 1;
        distance += uint64_t{2 | (dslot & 1)} << dbits;
        // With 4 or more extra bits, the lowest four come from low_dist_ and the rest are read
        // raw; bits() yields at most 32, so wider reads are split.
        if (dbits >= 4) {
          if (dbits > 4) {
            const unsigned high = dbits - 4;
            const uint64_t v = high > 32 ? (uint64_t{bits(high - 32)} << 32 | bits(32)) : bits(high);
            distance += v << 4;
          }
          const uint32_t low = symbol(low_dist_);
          if (low >= kLowDistCount) return bad("invalid Huffman code");
          distance += low;
        } else {
          distance += bits(dbits);
        }
      }
      // Longer distances add to the length, e.g. distance 0x3000 adds 2.
      if (distance > 0x100) ++length;
      if (distance > 0x2000) ++length;
      if (distance > 0x40000) ++length;
      old_dist_[3] = old_dist_[2];
      old_dist_[2] = old_dist_[1];
      old_dist_[1] = old_dist_[0];
      old_dist_[0] = distance;
      last_length_ = length;
      auto r = copy(length, distance);
      if (!r) return r;
      continue;
    }
    if (sym == 256) {
      auto r = read_filter();
      if (!r) return r;
      continue;
    }
    if (sym == 257) {
      // Before any match since the reset, there is nothing to repeat and the symbol is skipped.
      if (last_length_ != 0) {
        auto r = copy(last_length_, old_dist_[0]);
        if (!r) return r;
      }
      continue;
    }
    // 258..261: a distance from the cache, moved to its front.
    const unsigned idx = sym - 258;
    const uint64_t distance = old_dist_[idx];
    // E.g. taking entry 2 of [a, b, c, d] leaves [c, a, b, d].
    for (unsigned i = idx; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
    old_dist_[0] = distance;
    const uint32_t lslot = symbol(rep_len_);
    if (lslot >= kRepCount) return bad("invalid Huffman code");
    const uint32_t length = slot_length(lslot);
    last_length_ = length;
    auto r = copy(length, distance);
    if (!r) return r;
  }
  return {};
}

Result<uint64_t> Rar5Decoder::decode(Rar5Input& in, bool solid, unsigned version, std::optional<uint64_t> size,
                                        Rar5Output& out) {
  if (!window_) {
    window_ = static_cast<uint8_t*>(std::calloc(window_size_, 1));  // pages arrive as they are touched
    if (!window_) return Error::limit("cannot allocate the dictionary");
  }
  if (!solid) reset();
  // Version 0 uses 64 distance slots; any other version uses 80.
  const unsigned dist_count = version == 0 ? 64 : 80;
  if (dist_count != dist_count_) tables_ready_ = false;  // a table of another shape cannot carry over
  dist_count_ = dist_count;
  in_ = &in;
  out_ = &out;
  size_ = size;
  // Filter offsets and the size limit are measured from written_ as this member begins.
  member_start_ = flushed_ = written_;
  member_out_ = 0;
  next_flush_ = written_ + kFlushStep;
  filters_.clear();
  filter_head_ = 0;
  in_end_ = 0;
  base_ = 0;
  pos_ = 0;
  refill_at_ = 0;
  eof_ = false;
  next_block_ = 0;
  in_block_ = false;
  last_block_ = false;
  {
    auto r = refill();
    if (!r) return std::move(r).error();
  }

  // The absolute end of this member's output; an unknown size, or one that would overflow, means
  // no limit.
  const uint64_t member_end = size_ && *size_ < UINT64_MAX - member_start_ ? member_start_ + *size_ : UINT64_MAX;
  for (;;) {
    // A header is read when no block is open or the current block's bits are used up; after the
    // last block, decoding ends.
    if (!in_block_ || base_ * 8 + pos_ >= block_end_) {
      if (in_block_ && last_block_) break;
      auto r = read_block_header();
      if (!r) return std::move(r).error();
      continue;
    }
    if (pos_ > refill_at_) {
      auto r = refill();
      if (!r) return std::move(r).error();
    }
    if (written_ >= next_flush_) {
      auto r = flush(false);
      if (!r) return std::move(r).error();
    }
    if (written_ >= member_end) break;
    // Decode until the block ends, the input wants a refill or the output a flush.
    auto r = decode_symbols(std::min(block_end_ - base_ * 8, refill_at_ + 1), std::min(next_flush_, member_end));
    if (!r) return std::move(r).error();
  }
  auto r = flush(true);
  if (!r) return std::move(r).error();
  // Stopping short of a known size means the packed data ended early.
  if (size_ && member_out_ < *size_) return bad("truncated compressed data");
  return member_out_;
}

}  // namespace vellox::codecs
