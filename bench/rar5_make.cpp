// Writes RAR 5 archives for the benchmark, since no RAR archiver is available here: a greedy
// LZ matcher and fixed Huffman code lengths, stored as the format's method 3. Not a good
// compressor, but a valid stream with literals and matches at every distance class, which
// bsdtar reads as well. Usage: rar5_make [--solid] [--filters] [--volume BYTES] OUT.rar FILE...
// --filters also leaves out the CRC-32 (the filters change the data). --volume writes a volume
// set OUT.part001.rar, OUT.part002.rar, … (OUT without .rar) of about BYTES each, members
// running on from one volume into the next.
#include <isa-l/crc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr unsigned kDictLog = 22;  // 4 MiB
constexpr size_t kDict = size_t{1} << kDictLog;

struct BitWriter {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  unsigned n = 0;
  void put(uint32_t v, unsigned bits) {
    if (bits == 0) return;
    acc = (acc << bits) | (v & ((uint64_t{1} << bits) - 1));
    n += bits;
    while (n >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (n - 8)));
      n -= 8;
    }
  }
  // Bits used in the last byte (1..8) after padding it.
  unsigned finish() {
    if (n == 0) return 8;
    const unsigned used = n;
    out.push_back(static_cast<uint8_t>(acc << (8 - n)));
    n = 0;
    return used;
  }
};

// Code lengths: literals 9, length slots 7, distance slots 6, low distances 4, repeats 6.
constexpr unsigned kMain = 306, kDist = 64, kLow = 16, kRep = 44;
uint8_t main_len(unsigned s) { return s <= 256 ? 9 : s >= 262 ? 7 : 0; }

struct Code { uint32_t code; uint8_t len; };

std::vector<Code> canonical(const std::vector<uint8_t>& lens) {
  std::vector<Code> codes(lens.size());
  uint32_t code = 0;
  for (unsigned l = 1; l <= 15; ++l) {
    for (size_t s = 0; s < lens.size(); ++s)
      if (lens[s] == l) codes[s] = {code++, static_cast<uint8_t>(l)};
    code <<= 1;
  }
  return codes;
}

struct Tables {
  std::vector<Code> main, dist, low;
  Tables() {
    std::vector<uint8_t> m(kMain), d(kDist, 6), l(kLow, 4);
    for (unsigned s = 0; s < kMain; ++s) m[s] = main_len(s);
    main = canonical(m);
    dist = canonical(d);
    low = canonical(l);
  }
};

void write_tables(BitWriter& w) {
  // Level code: all 20 symbols 5 bits long, so symbol v is written as v in 5 bits.
  for (unsigned i = 0; i < 20; ++i) w.put(5, 4);
  for (unsigned s = 0; s < kMain; ++s) w.put(main_len(s), 5);
  for (unsigned s = 0; s < kDist; ++s) w.put(6, 5);
  for (unsigned s = 0; s < kLow; ++s) w.put(4, 5);
  for (unsigned s = 0; s < kRep; ++s) w.put(6, 5);
}

void put_symbol(BitWriter& w, const Code& c) { w.put(c.code, c.len); }

void put_match(BitWriter& w, const Tables& t, uint32_t length, uint64_t distance) {
  uint32_t l = length;
  if (distance > 0x100) --l;
  if (distance > 0x2000) --l;
  if (distance > 0x40000) --l;
  // Length slot.
  unsigned slot;
  uint32_t extra = 0, lbits = 0;
  if (l - 2 < 8) {
    slot = l - 2;
  } else {
    slot = 8;
    while (true) {
      const unsigned b = slot / 4 - 1;
      const uint32_t base = 2 + ((4 | (slot & 3)) << b);
      const uint32_t top = base + (1u << b);
      if (l >= base && l < top) { lbits = b; extra = l - base; break; }
      ++slot;
    }
  }
  put_symbol(w, t.main[262 + slot]);
  w.put(extra, lbits);
  // Distance slot.
  const uint64_t v = distance - 1;
  if (v < 4) {
    put_symbol(w, t.dist[v]);
    return;
  }
  const unsigned p = 63 - __builtin_clzll(v);
  const unsigned dbits = p - 1;
  const unsigned dslot = 2 * p + ((v >> dbits) & 1);
  const uint64_t dextra = v - (uint64_t{2 | (dslot & 1)} << dbits);
  put_symbol(w, t.dist[dslot]);
  if (dbits >= 4) {
    w.put(static_cast<uint32_t>(dextra >> 4), dbits - 4);
    put_symbol(w, t.low[dextra & 15]);
  } else {
    w.put(static_cast<uint32_t>(dextra), dbits);
  }
}

// Compresses data[from, to) with everything before `from` (same solid run) as history.
// With filters on, a filter record (cycling DELTA, E8, E8E9, ARM) is put before every 150000th
// byte, over the next 65536 bytes: the decoders apply it to whatever is there, so their outputs
// can be compared with each other.
void put_filter(BitWriter& w, const Tables& t, unsigned type) {
  put_symbol(w, t.main[256]);
  w.put(0, 2);  // start: one byte, 0
  w.put(0, 8);
  w.put(2, 2);  // length: three bytes, 65536
  w.put(0x00, 8);
  w.put(0x00, 8);
  w.put(0x01, 8);
  w.put(type, 3);
  if (type == 0) w.put(2, 5);  // three channels
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& data, size_t from, size_t to, std::vector<int64_t>& head,
                              bool filters) {
  static const Tables tables;
  std::vector<uint8_t> stream;
  constexpr size_t kBlock = size_t{1} << 20;  // input bytes per block
  auto hash = [&](size_t i) {
    uint32_t x;
    std::memcpy(&x, &data[i], 4);
    return (x * 2654435761u) >> 12;
  };
  size_t i = from;
  size_t next_filter = filters ? from : SIZE_MAX;
  unsigned filter_type = 0;
  do {
    BitWriter w;
    write_tables(w);
    const size_t end = std::min(to, i + kBlock);
    while (i < end) {
      if (i >= next_filter) {
        put_filter(w, tables, filter_type++ % 4);
        next_filter = i + 150000;
      }
      uint32_t best = 0;
      uint64_t dist = 0;
      if (i + 8 <= to) {
        const uint32_t h = hash(i);
        const int64_t cand = head[h];
        head[h] = static_cast<int64_t>(i);
        if (cand >= 0 && i - static_cast<size_t>(cand) < kDict) {
          uint32_t len = 0;
          const size_t limit = std::min<size_t>(to - i, 4000);
          while (len < limit && data[static_cast<size_t>(cand) + len] == data[i + len]) ++len;
          if (len >= 6) { best = len; dist = i - static_cast<size_t>(cand); }
        }
      }
      if (best) {
        put_match(w, tables, best, dist);
        for (size_t k = 1; k < best && i + k + 8 <= to; k += 3) head[hash(i + k)] = static_cast<int64_t>(i + k);
        i += best;
      } else {
        put_symbol(w, tables.main[data[i]]);
        ++i;
      }
    }
    const unsigned used = w.finish();
    const bool last = i >= to;
    const uint32_t size = static_cast<uint32_t>(w.out.size());
    const uint8_t flags = static_cast<uint8_t>(0x80 | (last ? 0x40 : 0) | (2 << 3) | (used - 1));
    const uint8_t s0 = size & 0xFF, s1 = (size >> 8) & 0xFF, s2 = (size >> 16) & 0xFF;
    stream.push_back(flags);
    stream.push_back(static_cast<uint8_t>(0x5A ^ flags ^ s0 ^ s1 ^ s2));
    stream.push_back(s0);
    stream.push_back(s1);
    stream.push_back(s2);
    stream.insert(stream.end(), w.out.begin(), w.out.end());
  } while (i < to);
  return stream;
}

std::string vint(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
  return out;
}

std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string block(uint64_t type, const std::string& fields, uint64_t data_size, uint64_t flags = 0) {
  std::string body = vint(type) + vint(flags | (data_size ? 0x0002 : 0));
  if (data_size) body += vint(data_size);
  body += fields;
  const std::string sized = vint(body.size()) + body;
  return le32(crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(sized.data()), sized.size())) + sized;
}

// Where the archive goes: one file, or volumes that a member's data runs across.
class Output {
 public:
  Output(std::string path, uint64_t volume, bool solid) : path_(std::move(path)), volume_(volume), solid_(solid) { next(); }

  void member(const std::string& fields, const std::vector<uint8_t>& packed) {
    size_t at = 0;
    do {
      uint64_t room = volume_ && written_ < volume_ ? volume_ - written_ : 0;
      if (volume_ && room < 256 && at < packed.size()) {
        end(true);
        next();
        room = volume_ - written_;
      }
      const size_t take = volume_ ? std::min<size_t>(packed.size() - at, room) : packed.size();
      const uint64_t split = (at > 0 ? 0x0008 : 0) | (at + take < packed.size() ? 0x0010 : 0);
      put(block(2, fields, take, split));
      out_.write(reinterpret_cast<const char*>(packed.data() + at), static_cast<std::streamsize>(take));
      written_ += take;
      at += take;
    } while (at < packed.size());
  }

  bool finish() {
    end(false);
    return ok_;
  }

 private:
  void put(const std::string& s) {
    out_ << s;
    written_ += s.size();
  }
  void next() {
    std::string name = path_;
    if (volume_) {
      char digits[16];
      std::snprintf(digits, sizeof digits, ".part%03d.rar", number_ + 1);
      name += digits;
    }
    out_ = std::ofstream(name, std::ios::binary);
    written_ = 0;
    put(std::string("Rar!\x1A\x07\x01\x00", 8));
    uint64_t flags = (solid_ ? 0x0004 : 0) | (volume_ ? 0x0001 : 0) | (number_ > 0 ? 0x0002 : 0);
    put(block(1, vint(flags) + (number_ > 0 ? vint(uint64_t(number_)) : std::string()), 0));
  }
  void end(bool more) {
    put(block(5, vint(more ? 0x0001 : 0), 0));
    out_.close();
    ok_ = ok_ && !out_.fail();
    ++number_;
  }

  std::string path_;
  uint64_t volume_;
  bool solid_;
  int number_ = 0;
  std::ofstream out_;
  uint64_t written_ = 0;
  bool ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  bool solid = false;
  int a = 1;
  bool filters = false;
  uint64_t volume = 0;
  for (; a < argc && std::string(argv[a]).rfind("--", 0) == 0; ++a) {
    if (std::string(argv[a]) == "--solid") solid = true;
    if (std::string(argv[a]) == "--filters") filters = true;
    if (std::string(argv[a]) == "--volume" && a + 1 < argc) volume = std::stoull(argv[++a]);
  }
  if (argc - a < 2) {
    std::cerr << "usage: rar5_make [--solid] OUT.rar FILE...\n";
    return 2;
  }
  std::string path = argv[a];
  if (volume && path.size() > 4 && path.compare(path.size() - 4, 4, ".rar") == 0) path.resize(path.size() - 4);
  Output out(path, volume, solid);
  std::vector<uint8_t> all;
  std::vector<int64_t> head(size_t{1} << 20, -1);
  size_t run_start = 0;
  for (int k = a + 1; k < argc; ++k) {
    std::ifstream in(argv[k], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!solid) {
      all.clear();
      std::fill(head.begin(), head.end(), -1);
    }
    const size_t from = all.size();
    all.insert(all.end(), bytes.begin(), bytes.end());
    if (solid && from - run_start > (size_t{256} << 20)) run_start = from;  // keep memory in check
    std::string name = argv[k];
    while (name.rfind("/", 0) == 0) name.erase(0, 1);
    const bool continues = solid && k > a + 1;
    std::vector<uint8_t> packed;
    if (!bytes.empty()) packed = compress(all, from, all.size(), head, filters);
    const uint64_t info = (continues ? 0x40 : 0) | (3u << 7) | uint64_t{kDictLog - 17} << 10;
    std::string fields = vint(filters ? 0 : 0x0004) + vint(bytes.size()) + vint(0100644);
    if (!filters) fields += le32(crc32_gzip_refl(0, bytes.data(), bytes.size()));
    fields += vint(info) + vint(1) + vint(name.size()) + name;
    out.member(fields, packed);
  }
  return out.finish() ? 0 : 1;
}
