// The RAR 2.9 decoder on streams written bit by bit here: LZ tables, literals, the end-of-file
// mark, and filter records whose blocks must come out transformed (x86 CALL targets, delta).
// The filter programs are recognised by CRC-32 and length, so the tests forge byte strings with
// the standard filters' fingerprints.
#include <gtest/gtest.h>
#include <isa-l/crc.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/rar/codecs/rar29_decoder.h"
#include "formats/rar/codecs/rarvm_filters.h"

using namespace vellox;
using namespace vellox::codecs;

namespace {

class BitWriter {
 public:
  void put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      cur_ = uint8_t(cur_ << 1 | ((value >> i) & 1));
      if (++n_ == 8) flush();
    }
  }
  // The variable-length numbers of filter records.
  void number(uint32_t v) {
    if (v < 16) {
      put(0, 2);
      put(v, 4);
    } else if (v < 256) {
      put(1, 2);
      put(v, 8);
    } else if (v < 65536) {
      put(2, 2);
      put(v, 16);
    } else {
      put(3, 2);
      put(v >> 16, 16);
      put(v & 0xFFFF, 16);
    }
  }
  std::vector<uint8_t> bytes() {
    while (n_ != 0) put(0, 1);
    return out_;
  }

 private:
  void flush() {
    out_.push_back(cur_);
    cur_ = 0;
    n_ = 0;
  }
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  unsigned n_ = 0;
};

// Bytes of the given length whose CRC-32 is `crc` and whose first byte is the XOR of the
// others, as filter programs carry them.
std::vector<uint8_t> forge_program(size_t size, uint32_t crc) {
  uint32_t table[256];
  uint8_t by_top[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
    by_top[c >> 24] = uint8_t(i);
  }
  std::vector<uint8_t> p(size, 0x5A);
  for (size_t i = 1; i + 4 < size; ++i) p[i] = uint8_t(i * 37);
  for (unsigned first = 0; first < 256 * 64; ++first) {
    p[0] = uint8_t(first);
    p[1] = uint8_t(first >> 8);
    uint32_t reg = 0xFFFFFFFF;
    for (size_t i = 0; i + 4 < size; ++i) reg = table[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
    // Walk back from the wanted register through four unknown bytes.
    uint32_t r = crc ^ 0xFFFFFFFF;
    for (int k = 0; k < 4; ++k) {
      uint8_t j = by_top[r >> 24];
      r = ((r ^ table[j]) << 8) | j;
    }
    uint32_t tail = r ^ reg;
    for (int k = 0; k < 4; ++k) p[size - 4 + k] = uint8_t(tail >> (8 * k));
    uint8_t x = 0;
    for (size_t i = 1; i < size; ++i) x ^= p[i];
    if (x == p[0]) return p;
  }
  return {};
}

// Tables: literals 9 bits, symbols 256 (end of block) and 257 (filter record) 2 bits each.
void write_tables(BitWriter& w) {
  w.put(0, 1);  // LZ block
  w.put(0, 1);  // fresh tables
  for (unsigned i = 0; i < 20; ++i) w.put(i == 2 || i == 9 || i == 18 || i == 19 ? 2 : 0, 4);
  // Bit-length code: 2 -> 00, 9 -> 01, 18 -> 10, 19 -> 11.
  for (int i = 0; i < 256; ++i) w.put(1, 2);
  w.put(0, 2);
  w.put(0, 2);
  w.put(3, 2);  // 138 zeros
  w.put(127, 7);
  w.put(2, 2);  // 8 zeros
  w.put(5, 3);
}

void literal(BitWriter& w, uint8_t b) { w.put(256 + b, 9); }

void filter_record(BitWriter& w, uint8_t first, const std::vector<uint8_t>& body) {
  w.put(1, 2);  // symbol 257
  size_t n = body.size();
  ASSERT_GT(n, 0u);
  if (n <= 6) {
    w.put(first | uint8_t(n - 1), 8);
  } else if (n - 7 < 256) {
    w.put(first | 6, 8);
    w.put(uint32_t(n - 7), 8);
  } else {
    w.put(first | 7, 8);
    w.put(uint32_t(n), 16);
  }
  for (uint8_t b : body) w.put(b, 8);
}

Result<std::vector<uint8_t>> decode(Rar29Decoder& d, std::vector<uint8_t> packed, size_t size, bool solid) {
  size_t n = packed.size();
  MemoryReader in(std::move(packed));
  VX_TRY(d.begin(in, n, size, solid, 1 << 20));
  std::vector<uint8_t> out;
  uint8_t buf[7];  // small reads: output crosses read boundaries
  for (;;) {
    auto r = d.read(buf, sizeof buf);
    if (!r.ok()) {
      d.finish_member();  // must stay safe after a failure too
      return r.error();
    }
    if (*r == 0) break;
    out.insert(out.end(), buf, buf + *r);
  }
  if (!d.finish_member()) return Error::corrupt("no end-of-file mark");
  return out;
}

}  // namespace

TEST(Rar29Decoder, AppliesStandardFiltersToTheirBlocks) {
  auto e8 = forge_program(53, 0xad576887);
  auto delta = forge_program(29, 0x0e06077d);
  ASSERT_FALSE(e8.empty());
  ASSERT_FALSE(delta.empty());
  ASSERT_EQ(identify_rar_filter(e8.data(), e8.size()), RarFilterType::e8);
  ASSERT_EQ(identify_rar_filter(delta.data(), delta.size()), RarFilterType::delta);

  BitWriter w;
  write_tables(w);
  literal(w, 'P');  // two plain bytes before the first block
  literal(w, 'Q');
  {
    BitWriter r;  // program 0 (after a reset), block at +0 of 16 bytes, new code
    r.number(0);
    r.number(0);
    r.number(16);
    r.number(uint32_t(e8.size()));
    for (uint8_t b : e8) r.put(b, 8);
    filter_record(w, 0x80 | 0x20, r.bytes());
  }
  const uint8_t calls[16] = {0xAB, 0xE8, 0x10, 0x00, 0x00, 0x00, 0xCD, 0xE8,
                             0xFF, 0xFF, 0xFF, 0xFF, 0x90, 0x90, 0x90, 0x90};
  for (uint8_t b : calls) literal(w, b);
  {
    BitWriter r;  // program 1, block at +0 of 8 bytes, R0 = 2 channels
    r.number(2);
    r.number(0);
    r.number(8);
    r.put(1, 7);
    r.number(2);
    r.number(uint32_t(delta.size()));
    for (uint8_t b : delta) r.put(b, 8);
    filter_record(w, 0x80 | 0x20 | 0x10, r.bytes());
  }
  const uint8_t deltas[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04};
  for (uint8_t b : deltas) literal(w, b);
  literal(w, 'Z');
  w.put(0, 2);  // end of block:
  w.put(0, 2);  // end of file, the next member keeps these tables

  Rar29Decoder d;
  auto out = decode(d, w.bytes(), 2 + 16 + 8 + 1, false);
  ASSERT_TRUE(out.ok()) << out.error().text();
  // The CALL at block offset 1 (file offset 3) had absolute target 0x10, now relative 0x10 - 4;
  // the one at block offset 7 had -1, which becomes -1 + 2^24. Delta channels are rebuilt.
  const std::vector<uint8_t> expected = {'P',  'Q',  0xAB, 0xE8, 0x0C, 0x00, 0x00, 0x00, 0xCD, 0xE8,
                                         0xFF, 0xFF, 0xFF, 0x00, 0x90, 0x90, 0x90, 0x90, 0x01, 0xFF,
                                         0x02, 0xFD, 0x03, 0xFA, 0x04, 0xF6, 'Z'};
  EXPECT_EQ(*out, expected);

  // A solid member continues with the same tables and window: a repeat of the last match is
  // not needed, literals suffice to show the tables carried over.
  BitWriter w2;
  literal(w2, 'O');
  literal(w2, 'K');
  w2.put(0, 4);
  auto out2 = decode(d, w2.bytes(), 2, true);
  ASSERT_TRUE(out2.ok()) << out2.error().text();
  EXPECT_EQ(*out2, (std::vector<uint8_t>{'O', 'K'}));
}

TEST(Rar29Decoder, UnknownFilterProgramsAndDamageFailCleanly) {
  BitWriter w;
  write_tables(w);
  {
    BitWriter r;
    r.number(0);
    r.number(0);
    r.number(4);
    r.number(5);
    for (int i = 0; i < 5; ++i) r.put(0, 8);  // XOR-consistent, but no known fingerprint
    filter_record(w, 0x80 | 0x20, r.bytes());
  }
  for (int i = 0; i < 4; ++i) literal(w, 'x');
  w.put(0, 4);
  Rar29Decoder d;
  auto out = decode(d, w.bytes(), 4, false);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), Error::Kind::corrupt);

  // Cut short: more output is asked for than the stream holds.
  BitWriter t;
  write_tables(t);
  literal(t, 'a');
  auto cut = decode(d, t.bytes(), 1000, false);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind(), Error::Kind::corrupt);
}

// Found by fuzzing: a PPMd block that fails left a half-updated model, which the next solid
// member used. The first member fails; the second must fail cleanly too (under the sanitizers).
TEST(Rar29Decoder, ADamagedPpmdModelIsNotReused) {
  const std::string hex =
      "ad0067e6e6e6e6e6e6e6e6e621e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e60ee6e6e6e6e6e6e6e6e6e6e6e6e6e6"
      "e6e6e6e6e63ae6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e68d830e87ad0067e669626d393433dcdcdcdcdcdcdcdc"
      "dcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdc"
      "dcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdce6e6e6e6e6e6e6e6e6e6e6e6e6e6e6b9e6e6e6e6"
      "e6e6e6e6e6e6e621e6e6e6e6e6e6e6e6e600e6e6e6e3e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e60ee6e6e6e6e6e6e6e6e6"
      "e6e6e6e6e6e6e621e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e68d830e8cad0067e6e6e6e6e6e6e6e6e6e6"
      "e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6c1e6e6e6e618e6e6e6e6e6e6e6e6e6e6e6e6e6e6e61d000820000888e9780cd20c07613a4178e6e6"
      "e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e60ee6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e63ae6e6e6e6e6e6e6e6"
      "e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e68d830e87ad0067e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6b9e6e6e6e6e6e6e6e6e6e6"
      "e621e6e6e6e6e6e6e6e6e60000000000000013e6e6e6e6e6e6e6e6e6e9e6e68d830e88bff6a9ffd4030303030303030303030303030303"
      "0303030303030303030303030303030303030303030303030303030303030303030303030303030303030303030303030303030303034b"
      "b36e9f520adaca2740bae70b648a6271fbb800919e502fd8d4";
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  Rar29Decoder d(16u << 20);
  size_t half = bytes.size() / 2;
  std::vector<uint8_t> a(bytes.begin(), bytes.begin() + half), b(bytes.begin() + half, bytes.end());
  (void)decode(d, a, 12289, false);
  auto second = decode(d, b, 12289, true);
  EXPECT_FALSE(second.ok());
}
