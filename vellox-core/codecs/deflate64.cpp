/*
 * Decodes Deflate64 into exactly `size` output bytes, reading input in chunks and taking bits
 * least significant first. read() works through a small state machine: it drains a pending
 * back-reference copy first, then a pending stored block, then Huffman symbols of the current
 * block. When none of these is active, start_block() parses the next block header and its tables.
 * Every output byte also goes into a 64 KiB ring window that copies read from. Once the source
 * ends or fails, every later bit read fails, and fail() reports the source's own error when there
 * was one.
 */
#include "codecs/deflate64.h"

#include <array>
#include <cstring>
#include <vector>

namespace vellox::codecs {

namespace {

// Indexed by length symbol minus 257. The last entry, code 285, adds 16 extra bits to base 3, so
// it covers lengths 3 to 65538.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last two entries reach past 32 KiB: symbol 31 with all 14 extra bits set gives 49153 + 16383
// = 65536, exactly the window size.
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Canonical Huffman code as counts per length and symbols in code order.
struct Huffman {
  std::array<uint16_t, 16> count{};
  std::vector<uint16_t> symbol;
  // Returns false only for an over-subscribed code. An incomplete code is accepted, and decode()
  // then returns -1 on its unused bit patterns. For example, lengths {2, 1, 3, 3} on symbols 0 to
  // 3 give symbol = {1, 0, 2, 3}, which are the codes 0, 10, 110 and 111.
  bool build(const uint8_t* lengths, size_t n) {
    count.fill(0);
    for (size_t i = 0; i < n; i++) count[lengths[i]]++;
    count[0] = 0;
    int left = 1;
    for (int len = 1; len < 16; len++) {
      left = (left << 1) - count[len];
      if (left < 0) return false;  // over-subscribed
    }
    std::array<uint16_t, 16> offs{};
    // offs[len] is the slot where the first symbol of that length goes, so symbols are sorted by
    // length and then by value.
    for (int len = 1; len < 15; len++) offs[len + 1] = offs[len] + count[len];
    symbol.assign(n, 0);
    for (size_t i = 0; i < n; i++)
      if (lengths[i]) symbol[offs[lengths[i]]++] = static_cast<uint16_t>(i);
    return true;
  }
};

class Inflate64 : public ByteReader {
 public:
  Inflate64(std::unique_ptr<ByteReader> in, uint64_t size) : in_(std::move(in)), left_(size), buf_(kChunk), window_(kWindow) {}

  Result<size_t> read(uint8_t* out, size_t n) override {
    if (left_ == 0 || n == 0) return size_t{0};
    // Output stops after `size` bytes, whether or not the final block has been reached.
    if (n > left_) n = static_cast<size_t>(left_);
    size_t done = 0;
    while (done < n) {
      if (copy_len_ > 0) {
        // Copying one byte at a time lets an overlapping copy repeat itself: distance 1 with
        // length 5 writes the last byte five times. wpos_ wraps at 2^32, which is a multiple of
        // the window size, so the mask stays correct.
        uint8_t b = window_[(wpos_ - copy_dist_) & (kWindow - 1)];
        put(b, out, done);
        copy_len_--;
        continue;
      }
      if (stored_left_ > 0) {
        int b = byte_aligned();
        if (b < 0) return fail();
        put(static_cast<uint8_t>(b), out, done);
        stored_left_--;
        continue;
      }
      if (in_block_) {
        int sym = decode(lit_);
        if (sym < 0) return fail();
        if (sym < 256) {
          put(static_cast<uint8_t>(sym), out, done);
          continue;
        }
        if (sym == 256) {
          in_block_ = false;
          continue;
        }
        sym -= 257;
        if (sym >= 29) return fail();
        int extra = bits(kLenExtra[sym]);
        int dsym = decode(dist_);
        if (extra < 0 || dsym < 0 || dsym >= 32) return fail();
        int dextra = bits(kDistExtra[dsym]);
        if (dextra < 0) return fail();
        copy_len_ = kLenBase[sym] + static_cast<uint32_t>(extra);
        copy_dist_ = kDistBase[dsym] + static_cast<uint32_t>(dextra);
        // A distance may not reach before the first byte produced.
        if (copy_dist_ > produced_) return fail();
        continue;
      }
      // The final block has ended, but fewer than `size` bytes have come out.
      if (last_) return Error::corrupt("Deflate64 数据提前结束");
      VX_TRY(start_block());
    }
    left_ -= done;
    return done;
  }

 private:
  static constexpr uint32_t kWindow = 1u << 16;

  void put(uint8_t b, uint8_t* out, size_t& done) {
    out[done++] = b;
    window_[wpos_++ & (kWindow - 1)] = b;
    produced_++;
  }
  Error fail() {
    if (error_) return *error_;
    return Error::corrupt("Deflate64 数据错误");
  }
  int next_byte() {
    if (pos_ == len_) {
      if (error_ || eof_) return -1;
      auto r = in_->read(buf_.data(), buf_.size());
      if (!r) {
        error_ = std::move(r).error();
        return -1;
      }
      if (*r == 0) {
        eof_ = true;
        return -1;
      }
      pos_ = 0;
      len_ = *r;
    }
    return buf_[pos_++];
  }
  // At most 7 bits stay held between calls, because a byte is fetched only when too few bits
  // remain. With need at most 16, the buffer never holds more than 23 bits.
  int bits(int need) {
    while (bitcnt_ < need) {
      int b = next_byte();
      if (b < 0) return -1;
      bitbuf_ |= static_cast<uint32_t>(b) << bitcnt_;
      bitcnt_ += 8;
    }
    int v = static_cast<int>(bitbuf_ & ((1u << need) - 1));
    bitbuf_ >>= need;
    bitcnt_ -= need;
    return v;
  }
  int byte_aligned() { return bits(8); }
  // Reads the code most significant bit first. `first` is the smallest code of the current length,
  // and `index` is where that length's symbols start. With the code above, the bits 1, 1, 0 find
  // no match at lengths 1 and 2, and at length 3 give code 6 and first 6, so the result is
  // symbol[2 + 0] = 2.
  int decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; len++) {
      int b = bits(1);
      if (b < 0) return -1;
      code |= b;
      int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }
  Status start_block() {
    int hdr = bits(3);
    if (hdr < 0) return fail();
    last_ = hdr & 1;
    int type = hdr >> 1;
    if (type == 0) {
      // A stored block starts at the next byte boundary. The at most 7 held bits are padding, so
      // clearing them aligns the reader, and LEN and NLEN are then read as whole little-endian
      // bytes.
      bitbuf_ = 0;
      bitcnt_ = 0;
      int a = bits(16), b = bits(16);
      if (a < 0 || b < 0 || (a ^ 0xFFFF) != b) return fail();
      stored_left_ = static_cast<uint32_t>(a);
      return {};
    }
    // Room for the largest header: 257 + 31 = 288 literal/length lengths followed by 1 + 31 = 32
    // distance lengths.
    uint8_t lengths[320] = {};
    if (type == 1) {
      int i = 0;
      for (; i < 144; i++) lengths[i] = 8;
      for (; i < 256; i++) lengths[i] = 9;
      for (; i < 280; i++) lengths[i] = 7;
      for (; i < 288; i++) lengths[i] = 8;
      for (i = 0; i < 32; i++) lengths[288 + i] = 5;
      lit_.build(lengths, 288);
      dist_.build(lengths + 288, 32);
      in_block_ = true;
      return {};
    }
    if (type != 2) return fail();
    int nlen = bits(5), ndist = bits(5), ncode = bits(4);
    if (nlen < 0 || ndist < 0 || ncode < 0) return fail();
    nlen += 257;
    ndist += 1;
    ncode += 4;
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t cl[19] = {};
    for (int i = 0; i < ncode; i++) {
      int v = bits(3);
      if (v < 0) return fail();
      cl[kOrder[i]] = static_cast<uint8_t>(v);
    }
    Huffman code_len;
    if (!code_len.build(cl, 19)) return fail();
    int i = 0;
    while (i < nlen + ndist) {
      int sym = decode(code_len);
      if (sym < 0) return fail();
      if (sym < 16) {
        lengths[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      int rep = 0, val = 0;
      if (sym == 16) {
        // Symbol 16 repeats the previous length, so it cannot come first. Symbols 17 and 18 repeat
        // zero, 3 to 10 times and 11 to 138 times respectively.
        if (i == 0) return fail();
        val = lengths[i - 1];
        rep = bits(2);
        if (rep < 0) return fail();
        rep += 3;
      } else if (sym == 17) {
        rep = bits(3);
        if (rep < 0) return fail();
        rep += 3;
      } else {
        rep = bits(7);
        if (rep < 0) return fail();
        rep += 11;
      }
      // A run may cross from the literal/length lengths into the distance lengths, but not past
      // their combined count.
      if (i + rep > nlen + ndist) return fail();
      while (rep--) lengths[i++] = static_cast<uint8_t>(val);
    }
    if (!lit_.build(lengths, static_cast<size_t>(nlen)) || !dist_.build(lengths + nlen, static_cast<size_t>(ndist)))
      return fail();
    in_block_ = true;
    return {};
  }

  std::unique_ptr<ByteReader> in_;
  uint64_t left_;
  std::vector<uint8_t> buf_, window_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  std::optional<Error> error_;
  uint32_t bitbuf_ = 0;
  int bitcnt_ = 0;
  bool last_ = false, in_block_ = false;
  uint32_t stored_left_ = 0, copy_len_ = 0, copy_dist_ = 0, wpos_ = 0;
  uint64_t produced_ = 0;
  Huffman lit_, dist_;
};

}  // namespace

std::unique_ptr<ByteReader> deflate64_reader(std::unique_ptr<ByteReader> in, uint64_t size) {
  return std::make_unique<Inflate64>(std::move(in), size);
}

}  // namespace vellox::codecs
