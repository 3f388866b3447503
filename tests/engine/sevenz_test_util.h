// Small helpers shared by the 7z test programs: scratch folders, files, the 7zz oracle and a
// builder of hand-made 7z files for damaged and hostile layouts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "support/scratch.h"
#include "support/tools.h"

namespace sztest {

namespace fs = std::filesystem;

using Scratch = vellox::testing::Scratch;

// Parent folders are made first, so a path in a folder that does not yet exist can be written; the
// stream is a temporary, so the file is flushed and closed when the statement ends.
inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

using vellox::testing::read_file;

// zlib's CRC-32 started from 0, which is the CRC value that 7z stores for a block of bytes.
inline uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Seeded data: text that compresses, or noise that does not.
inline std::string text_data(size_t n, unsigned seed) {
  // Eight short words picked by `rng() % 8` repeat often enough to compress well; the final
  // `resize` cuts to exactly n bytes, so the result can end inside a word, even inside the UTF-8
  // bytes of 名字.
  static const char* words[] = {"archive ", "block ", "stream ", "header ", "名字 ", "data\n", "7z ", "volume "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  s.resize(n);
  return s;
}
inline std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Each byte takes the low 8 bits of one generator output, so the same seed always gives the same
  // bytes.
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // Each embedded quote becomes '\'', which closes the quoted run, adds an escaped quote and
  // reopens it: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

using vellox::testing::have_tool;

// Runs a command; its exit status.
inline int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()); }

// Only standard output is kept, and the exit status is dropped; a failed popen yields an empty
// string.
inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>/dev/null </dev/null").c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Header bytes in 7z's own encoding.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& byte(uint8_t b) {
    v.push_back(b);
    return *this;
  }
  Bytes& bytes(std::initializer_list<uint8_t> bs) {
    v.insert(v.end(), bs);
    return *this;
  }
  // Leading 1-bits in the first byte count the extra bytes, which follow low byte first, and the
  // first byte's remaining bits hold the top of the value. For 300: step 0 fails (300 ≥ 128), so
  // the first byte gets 0x80; step 1 fits (300 < 16384), so it adds 300 >> 8 = 1, giving 0x81. One
  // extra byte, 0x2C, follows. From 2^56 upward the first byte is 0xFF with eight bytes after it.
  Bytes& number(uint64_t value) {
    uint8_t first = 0, mask = 0x80;
    int i;
    for (i = 0; i < 8; i++) {
      if (value < (uint64_t{1} << (7 * (i + 1)))) {
        first |= static_cast<uint8_t>(value >> (8 * i));
        break;
      }
      first |= mask;
      mask >>= 1;
    }
    byte(first);
    for (; i > 0; i--, value >>= 8) byte(static_cast<uint8_t>(value));
    return *this;
  }
  // ASCII only: each character becomes one UTF-16LE unit. Passing false omits the two-byte
  // terminator, for damaged names.
  Bytes& name(const std::string& ascii, bool terminated = true) {
    for (char c : ascii) bytes({static_cast<uint8_t>(c), 0});
    if (terminated) bytes({0, 0});
    return *this;
  }
};

// A 7z file: signature header with correct CRCs, `packed` after it, then `header`.
inline void write_raw_7z(const fs::path& p, const std::string& packed, const std::vector<uint8_t>& header) {
  // The 32-byte start header holds the signature and version in bytes 0–7, the start-header CRC in
  // 8–11, then 20 bytes: the next-header offset (counted from the end of these 32 bytes), its size
  // and its CRC.
  std::string out(32, '\0');
  const uint8_t sig[8] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  std::memcpy(out.data(), sig, 8);
  uint8_t tail[20];
  // The header is written right after `packed`, so its offset is simply the packed size.
  uint64_t off = packed.size(), size = header.size();
  uint32_t hcrc = static_cast<uint32_t>(crc32(0, header.data(), static_cast<uInt>(header.size())));
  for (int i = 0; i < 8; i++) tail[i] = static_cast<uint8_t>(off >> (8 * i));
  for (int i = 0; i < 8; i++) tail[8 + i] = static_cast<uint8_t>(size >> (8 * i));
  for (int i = 0; i < 4; i++) tail[16 + i] = static_cast<uint8_t>(hcrc >> (8 * i));
  std::memcpy(out.data() + 12, tail, 20);
  // This CRC covers only the 20 tail bytes, so it must be taken after they are filled in.
  uint32_t scrc = static_cast<uint32_t>(crc32(0, tail, 20));
  for (int i = 0; i < 4; i++) out[8 + i] = static_cast<char>(scrc >> (8 * i));
  out += packed;
  out.append(header.begin(), header.end());
  write_file(p, out);
}

}  // namespace sztest
