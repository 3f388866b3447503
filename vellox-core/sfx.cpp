// A program's image ends where the last of its headers, segments and sections ends; what follows
// is data the loader never maps, and there the self-extractor's stub finds its archive. Starting
// the search there, not at byte 0, keeps bytes inside the stub's code or resources that happen to
// look like a signature from being taken for the archive.
#include "sfx.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vellox {

namespace {

// How far past the image the archive may start: stubs pad to a sector or a page, rarely more.
constexpr uint64_t kSearchSpan = 4u << 20;

struct Bytes {
  const RandomAccessFile& file;
  bool big_endian = false;

  bool read(uint64_t at, uint8_t* out, size_t n) const { return file.read_exact_at(at, out, n).ok(); }
  std::optional<uint64_t> uint(uint64_t at, size_t width) const {
    uint8_t b[8];
    if (!read(at, b, width)) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(b[big_endian ? width - 1 - i : i]) << (8 * i);
    return v;
  }
};

// The end of an ELF program: its program and section header tables, its segments and the file
// contents of its sections.
std::optional<uint64_t> elf_image_end(const RandomAccessFile& file) {
  uint8_t ident[16];
  if (!file.read_exact_at(0, ident, sizeof ident).ok() || std::memcmp(ident, "\x7F" "ELF", 4) != 0) return std::nullopt;
  const bool wide = ident[4] == 2;
  if ((ident[4] != 1 && !wide) || (ident[5] != 1 && ident[5] != 2)) return std::nullopt;
  Bytes b{file, ident[5] == 2};
  const size_t word = wide ? 8 : 4;
  auto phoff = b.uint(wide ? 0x20 : 0x1C, word), shoff = b.uint(wide ? 0x28 : 0x20, word);
  auto phentsize = b.uint(wide ? 0x36 : 0x2A, 2), phnum = b.uint(wide ? 0x38 : 0x2C, 2);
  auto shentsize = b.uint(wide ? 0x3A : 0x2E, 2), shnum = b.uint(wide ? 0x3C : 0x30, 2);
  if (!phoff || !shoff || !phentsize || !phnum || !shentsize || !shnum) return std::nullopt;
  uint64_t end = wide ? 64 : 52;
  auto reach = [&](uint64_t offset, uint64_t length) {
    if (offset <= file.size() && length <= file.size() - offset) end = std::max(end, offset + length);
  };
  reach(*phoff, *phentsize * *phnum);
  reach(*shoff, *shentsize * *shnum);
  for (uint64_t i = 0; i < *phnum; ++i) {
    uint64_t at = *phoff + i * *phentsize;
    auto offset = b.uint(at + (wide ? 8 : 4), word), filesz = b.uint(at + (wide ? 32 : 16), word);
    if (offset && filesz) reach(*offset, *filesz);
  }
  constexpr uint64_t kNoBits = 8;  // a section that takes no room in the file (.bss)
  for (uint64_t i = 0; i < *shnum; ++i) {
    uint64_t at = *shoff + i * *shentsize;
    auto type = b.uint(at + 4, 4);
    auto offset = b.uint(at + (wide ? 24 : 16), word), size = b.uint(at + (wide ? 32 : 20), word);
    if (type && offset && size && *type != kNoBits) reach(*offset, *size);
  }
  return end;
}

// The end of a Windows program: its headers and the raw data of its sections.
std::optional<uint64_t> pe_image_end(const RandomAccessFile& file) {
  Bytes b{file};
  uint8_t mz[2];
  if (!b.read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z') return std::nullopt;
  auto pe = b.uint(0x3C, 4);
  uint8_t sig[4];
  if (!pe || !b.read(*pe, sig, 4) || std::memcmp(sig, "PE\0\0", 4) != 0) return std::nullopt;
  auto sections = b.uint(*pe + 6, 2), optional_size = b.uint(*pe + 20, 2);
  if (!sections || !optional_size) return std::nullopt;
  uint64_t table = *pe + 24 + *optional_size;
  uint64_t end = table + 40 * *sections;
  for (uint64_t i = 0; i < *sections; ++i) {
    auto raw_size = b.uint(table + 40 * i + 16, 4), raw_at = b.uint(table + 40 * i + 20, 4);
    if (raw_size && raw_at) end = std::max(end, *raw_at + *raw_size);
  }
  return end;
}

// The archive signature at `p` (with `avail` bytes readable there), checked as far as its first
// bytes allow: a 7z start header by its CRC, RAR 1.5 to 5 by the whole marker, a ZIP local header
// by a plausible version needed to extract (data compressed after a program, as in an AppImage,
// holds "PK\3\4" now and then).
std::optional<Format> signature_at(const uint8_t* p, size_t avail) {
  static constexpr uint8_t k7z[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  if (avail >= 32 && std::memcmp(p, k7z, sizeof k7z) == 0 && p[6] == 0) {
    uint32_t want = p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24;
    if (crc32_gzip_refl(0, p + 12, 20) == want) return Format::sevenz;
  }
  if (avail >= 7 && std::memcmp(p, "Rar!\x1A\x07", 6) == 0 && (p[6] == 0 || (avail >= 8 && p[6] == 1 && p[7] == 0)))
    return Format::rar;
  if (avail >= 6 && std::memcmp(p, "PK\x03\x04", 4) == 0 && p[4] <= 63 && p[5] == 0) return Format::zip;
  return std::nullopt;
}

}  // namespace

std::optional<Appended> find_appended_archive(const RandomAccessFile& file) {
  auto image_end = elf_image_end(file);
  if (!image_end) image_end = pe_image_end(file);
  if (!image_end || *image_end >= file.size()) return std::nullopt;
  const uint64_t stop = std::min(file.size(), *image_end + kSearchSpan);
  constexpr size_t kOverlap = 32;  // a signature and its checked header across two reads
  std::vector<uint8_t> buf(kChunk + kOverlap);
  for (uint64_t at = *image_end; at < stop; at += kChunk) {
    auto got = file.read_at(at, buf.data(), buf.size());
    if (!got) return std::nullopt;
    size_t scan = static_cast<size_t>(std::min<uint64_t>({*got, kChunk, stop - at}));
    for (size_t i = 0; i < scan; ++i) {
      if (buf[i] != '7' && buf[i] != 'R' && buf[i] != 'P') continue;
      if (auto format = signature_at(&buf[i], *got - i)) return Appended{*format, at + i};
    }
    if (*got < buf.size()) break;
  }
  return std::nullopt;
}

}  // namespace vellox
