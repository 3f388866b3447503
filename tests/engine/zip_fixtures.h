// Helpers shared by the ZIP tests: temporary folders, files, external tools, and a byte-level
// ZIP builder for fixtures that need an exact layout (raw names, odd modes, damaged fields).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/struct.h"
#include "support/scratch.h"
#include "support/tools.h"

// Fixtures name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zipfix {

namespace fs = std::filesystem;

using TempDir = vellox::testing::Scratch;

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using vellox::testing::read_file;

// Runs a shell command; returns its exit status and fills `output` with stdout and stderr.
inline int run(const std::string& cmd, std::string* output = nullptr) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using vellox::testing::have_tool;

inline std::string quote(const fs::path& p) {
  std::string s = "'";
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

// Deterministic bytes: text-like when `text`, incompressible otherwise.
inline std::string sample(size_t n, unsigned seed, bool text = true) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  static const char words[] = "the quick brown fox jumps over a lazy dog while archives compress text\n";
  for (size_t i = 0; i < n; ++i)
    s[i] = text ? words[(i + rng() % 7) % (sizeof words - 1)] : static_cast<char>(rng());
  return s;
}

inline uint32_t crc32_of(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// One stored entry of a hand-built archive.
struct RawEntry {
  std::string name;
  std::string data;
  uint16_t flags = 0;
  uint16_t dos_time = 0x6000, dos_date = 0x5821;
  uint8_t host = vellox::zip::kHostUnix;
  uint32_t external_attrs = 0100644u << 16;
  std::optional<uint32_t> crc;  // the real CRC when absent
  uint16_t method = 0;
  std::optional<std::string> packed;  // the stored bytes when `method` compresses `data`
  // Central-directory overrides for damaged layouts.
  std::string cd_extra;
  std::optional<uint32_t> cd_csize, cd_usize, cd_offset;
};

// Builds an archive byte by byte (stored unless an entry brings its own packed bytes). `cd_offset_of` reports where the directory starts.
inline std::string build_zip(const std::vector<RawEntry>& entries, size_t* cd_offset_of = nullptr) {
  using namespace vellox::zip;
  std::string out, cd;
  for (const auto& e : entries) {
    uint32_t crc = e.crc ? *e.crc : crc32_of(e.data);
    const std::string& stored = e.packed ? *e.packed : e.data;
    uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, kLocalHeaderSig);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, e.dos_time);
    put16(out, e.dos_date);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(stored.size()));
    put32(out, static_cast<uint32_t>(e.data.size()));
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += stored;
    put32(cd, kCentralHeaderSig);
    put16(cd, static_cast<uint16_t>((e.host << 8) | 20));
    put16(cd, 20);
    put16(cd, e.flags);
    put16(cd, e.method);
    put16(cd, e.dos_time);
    put16(cd, e.dos_date);
    put32(cd, crc);
    put32(cd, e.cd_csize ? *e.cd_csize : static_cast<uint32_t>(stored.size()));
    put32(cd, e.cd_usize ? *e.cd_usize : static_cast<uint32_t>(e.data.size()));
    put16(cd, static_cast<uint16_t>(e.name.size()));
    put16(cd, static_cast<uint16_t>(e.cd_extra.size()));
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, e.external_attrs);
    put32(cd, e.cd_offset ? *e.cd_offset : offset);
    cd += e.name;
    cd += e.cd_extra;
  }
  size_t cd_start = out.size();
  if (cd_offset_of) *cd_offset_of = cd_start;
  out += cd;
  put32(out, kEndSig);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(entries.size()));
  put16(out, static_cast<uint16_t>(entries.size()));
  put32(out, static_cast<uint32_t>(cd.size()));
  put32(out, static_cast<uint32_t>(cd_start));
  put16(out, 0);
  return out;
}

}  // namespace zipfix
