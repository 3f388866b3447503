// RAR archives written byte by byte for tests: stored members whose headers exercise names,
// links, folders, sizes and damaged checksums, in the RAR 4 and RAR 5 block layouts.
#pragma once

#include <isa-l/crc.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellox::testing {

inline uint32_t crc_of(const std::string& s) {
  return crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// ---- RAR 4 ----

inline std::string le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }

// A block: CRC-16 (low half of the CRC-32 of everything after it), type, flags, size, body.
inline std::string block4(uint8_t type, uint16_t flags, const std::string& body, bool damage_crc = false) {
  std::string rest = std::string(1, char(type)) + le16(flags) + le16(uint16_t(7 + body.size())) + body;
  uint16_t crc = uint16_t(crc_of(rest));
  if (damage_crc) crc ^= 1;
  return le16(crc) + rest;
}

struct Rar4Member {
  std::string name;  // the name field as stored (for Unicode: plain, zero, encoded)
  std::string data;
  uint16_t flags = 0;
  uint8_t host = 2;  // Windows
  uint32_t attributes = 0x20;
  uint32_t dos_time = 0x4B6A9B5A;  // 2017-11-10 19:26:52
  bool damage_crc = false;
  bool damage_header = false;
  uint64_t unpacked = UINT64_MAX;  // default: data size
  std::string ext_time = {};
};

inline std::string rar4(const std::vector<Rar4Member>& members, uint16_t main_flags = 0) {
  std::string out("Rar!\x1A\x07\x00", 7);
  out += block4(0x73, main_flags, le16(0) + le32(0));
  for (const auto& m : members) {
    uint16_t flags = uint16_t(m.flags | 0x8000);
    uint64_t unpacked = m.unpacked == UINT64_MAX ? m.data.size() : m.unpacked;
    if (unpacked >> 32) flags |= 0x0100;
    if (!m.ext_time.empty()) flags |= 0x1000;
    uint32_t crc = crc_of(m.data) ^ (m.damage_crc ? 1 : 0);
    std::string body = le32(uint32_t(m.data.size())) + le32(uint32_t(unpacked)) + std::string(1, char(m.host)) +
                       le32(crc) + le32(m.dos_time) + std::string(1, char(29)) + std::string(1, char(0x30)) +
                       le16(uint16_t(m.name.size())) + le32(m.attributes);
    if (flags & 0x0100) body += le32(0) + le32(uint32_t(unpacked >> 32));
    body += m.name + m.ext_time;
    out += block4(0x74, flags, body, m.damage_header) + m.data;
  }
  out += block4(0x7B, 0x4000, "");
  return out;
}

// ---- RAR 5 ----

inline std::string vint(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
  return out;
}

// One block: CRC, size, then type, flags, extra size, data size, fields, extra area; data after it.
inline std::string block5(uint64_t type, const std::string& fields, const std::string& extra = {}, const std::string& data = {},
                  uint64_t more_flags = 0) {
  uint64_t flags = more_flags;
  if (!extra.empty()) flags |= 0x0001;
  if (!data.empty()) flags |= 0x0002;
  std::string body = vint(type) + vint(flags);
  if (!extra.empty()) body += vint(extra.size());
  if (!data.empty()) body += vint(data.size());
  body += fields + extra;
  const std::string sized = vint(body.size()) + body;
  return le32(crc_of(sized)) + sized + data;
}

struct Rar5Member {
  std::string name;
  std::string data;
  bool dir = false;
  std::string symlink_target = {};  // non-empty: a Unix symbolic link
  bool damage_crc = false;
  uint64_t info = 0;                // compression information (method, dictionary, …)
  std::optional<uint64_t> size = {};  // unpacked size when it differs from the data's
};

inline std::string rar5(const std::vector<Rar5Member>& members) {
  std::string out("Rar!\x1A\x07\x01\x00", 8);
  out += block5(1, vint(0));  // main header, no flags
  for (const auto& m : members) {
    uint32_t crc = crc_of(m.data);
    if (m.damage_crc) crc ^= 1;
    std::string fields = vint((m.dir ? 0x0001 : 0) | 0x0002 | 0x0004);  // folder, mtime, CRC
    fields += vint(m.size.value_or(m.data.size())) + vint(m.dir ? 0x10 : 0x20) + le32(1700000000) + le32(crc);
    fields += vint(m.info) + vint(0) + vint(m.name.size()) + m.name;  // Windows host
    std::string extra;
    if (!m.symlink_target.empty()) {
      const std::string rec = vint(5) + vint(1) + vint(0) + vint(m.symlink_target.size()) + m.symlink_target;
      extra = vint(rec.size()) + rec;
    }
    out += block5(2, fields, extra, m.data);
  }
  out += block5(5, vint(0));
  return out;
}

}  // namespace vellox::testing
