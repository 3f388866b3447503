// Writes a RAR 4 archive with one member compressed by the RAR 2.9 LZ method, for the
// benchmark (no RAR archiver is available here): rar4_make OUT.rar INPUT
// A greedy one-candidate LZ77 with fixed, complete code lengths: far from RAR's ratio, but a
// stream of literals and matches (short, long and low-distance codes) that every RAR 3 decoder
// must read, so bsdtar serves as the oracle of its correctness.
#include <isa-l/crc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Bits {
  std::string out;
  uint32_t cur = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      cur = cur << 1 | ((v >> i) & 1);
      if (++n == 8) {
        out.push_back(char(cur));
        cur = 0;
        n = 0;
      }
    }
  }
  void finish() {
    while (n) put(0, 1);
  }
};

struct Code {
  std::vector<uint8_t> len;
  std::vector<uint32_t> code;
  void build() {
    code.assign(len.size(), 0);
    uint32_t c = 0;
    for (int l = 1; l <= 15; ++l) {
      for (size_t s = 0; s < len.size(); ++s)
        if (len[s] == l) code[s] = c++;
      c <<= 1;
    }
  }
  void put(Bits& b, unsigned s) const { b.put(code[s], len[s]); }
};

// Complete codes: `short_count` symbols one bit shorter than the rest.
Code make_code(unsigned n, unsigned short_len, unsigned short_count) {
  Code c;
  c.len.assign(n, uint8_t(short_len + 1));
  for (unsigned i = 0; i < short_count; ++i) c.len[i] = uint8_t(short_len);
  c.build();
  return c;
}

const uint8_t kLenBase[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

std::string le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); }
uint32_t crc(const std::string& s) { return crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::string block(uint8_t type, uint16_t flags, const std::string& body) {
  std::string rest = std::string(1, char(type)) + le16(flags) + le16(uint16_t(7 + body.size())) + body;
  return le16(uint16_t(crc(rest))) + rest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: rar4_make OUT.rar INPUT\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});

  uint32_t dist_base[60];
  uint8_t dist_bits[60];
  {
    static const uint8_t counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t d = 0;
    unsigned slot = 0;
    for (unsigned b = 0; b < 19; ++b)
      for (unsigned k = 0; k < counts[b]; ++k, ++slot) {
        dist_base[slot] = d;
        dist_bits[slot] = uint8_t(b);
        d += 1u << b;
      }
  }
  Code main_code = make_code(299, 8, 213), dist_code = make_code(60, 5, 4), low_code = make_code(17, 4, 15),
       rep_code = make_code(28, 4, 4);

  Bits b;
  b.put(0, 1);  // LZ
  b.put(0, 1);  // fresh tables
  // Bit-length code over the values 4, 5, 6, 8, 9: lengths 2, 2, 2, 3, 3.
  Code bl;
  bl.len.assign(20, 0);
  bl.len[4] = bl.len[5] = bl.len[6] = 2;
  bl.len[8] = bl.len[9] = 3;
  bl.build();
  for (unsigned i = 0; i < 20; ++i) b.put(bl.len[i], 4);
  for (const Code* c : {&main_code, &dist_code, &low_code, &rep_code})
    for (uint8_t l : c->len) bl.put(b, l);

  constexpr size_t kHash = 1 << 16, kWindow = 1 << 20;
  std::vector<int64_t> head(kHash, -1);
  auto hash = [&](size_t i) {
    uint32_t v = uint8_t(data[i]) | uint8_t(data[i + 1]) << 8 | uint8_t(data[i + 2]) << 16;
    return (v * 2654435761u) >> 16;
  };
  size_t i = 0;
  while (i < data.size()) {
    size_t best = 0, dist = 0;
    if (i + 3 <= data.size()) {
      uint32_t h = hash(i);
      int64_t cand = head[h];
      head[h] = int64_t(i);
      if (cand >= 0 && i - size_t(cand) <= kWindow - 0x1000) {
        size_t n = 0, limit = std::min<size_t>(data.size() - i, 255);
        while (n < limit && data[size_t(cand) + n] == data[i + n]) ++n;
        best = n;
        dist = i - size_t(cand);
      }
    }
    unsigned adj = dist >= 0x40000 ? 2 : dist >= 0x2000 ? 1 : 0;
    if (best >= 3 + adj) {
      uint32_t coded = uint32_t(best - 3 - adj);
      unsigned ls = 27;
      while (kLenBase[ls] > coded) --ls;
      coded = std::min<uint32_t>(coded, kLenBase[ls] + (1u << kLenBits[ls]) - 1);
      best = coded + 3 + adj;
      main_code.put(b, 271 + ls);
      if (kLenBits[ls]) b.put(coded - kLenBase[ls], kLenBits[ls]);
      uint32_t d = uint32_t(dist - 1);
      unsigned ds = 59;
      while (dist_base[ds] > d) --ds;
      dist_code.put(b, ds);
      uint32_t extra = d - dist_base[ds];
      unsigned nb = dist_bits[ds];
      if (ds > 9) {
        if (nb > 4) b.put(extra >> 4, nb - 4);
        low_code.put(b, extra & 15);
      } else if (nb) {
        b.put(extra, nb);
      }
      for (size_t k = 1; k < best && i + k + 3 <= data.size(); ++k) head[hash(i + k)] = int64_t(i + k);
      i += best;
    } else {
      main_code.put(b, uint8_t(data[i]));
      ++i;
    }
  }
  main_code.put(b, 256);  // end of block: end of file, no new tables
  b.put(0, 2);
  b.finish();

  std::string name = "large.txt";
  std::string out("Rar!\x1A\x07\x00", 7);
  out += block(0x73, 0, le16(0) + le32(0));
  std::string body = le32(uint32_t(b.out.size())) + le32(uint32_t(data.size())) + std::string(1, char(3)) +
                     le32(crc(data)) + le32(0x4B6A9B5A) + std::string(1, char(29)) + std::string(1, char(0x33)) +
                     le16(uint16_t(name.size())) + le32(0100644) + name;
  out += block(0x74, 0x8000 | 0x0080, body) + b.out;
  out += block(0x7B, 0x4000, "");
  std::ofstream(argv[1], std::ios::binary) << out;
  return 0;
}
