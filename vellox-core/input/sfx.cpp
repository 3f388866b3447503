// A program's image ends where the last of its headers, segments and sections ends; what follows
// is data the loader never maps, and there the self-extractor's stub finds its archive. Starting
// the search there, not at byte 0, keeps bytes inside the stub's code or resources that happen to
// look like a signature from being taken for the archive.
#include "input/sfx.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vellox {

namespace {

// How far past the image the archive may start: stubs pad to a sector or a page, rarely more.
constexpr uint64_t kSearchSpan = 4u << 20;
// How far into a file of unknown kind the archive may start.
constexpr uint64_t kPrefixSpan = 16u << 20;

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

// The end of a macOS program: a thin one's load commands and segments, a universal one's slices.
std::optional<uint64_t> macho_image_end(const RandomAccessFile& file) {
  Bytes b{file, true};
  auto magic = b.uint(0, 4);
  if (!magic) return std::nullopt;
  uint64_t end = 0;
  auto reach = [&](uint64_t offset, uint64_t length) {
    if (offset > file.size() || length > file.size() - offset) return false;
    end = std::max(end, offset + length);
    return true;
  };
  if (*magic == 0xCAFEBABE || *magic == 0xCAFEBABF) {
    // Java class files share the magic; their version number reads as dozens of slices.
    const bool wide = *magic == 0xCAFEBABF;
    auto count = b.uint(4, 4);
    if (!count || *count == 0 || *count > 20) return std::nullopt;
    const uint64_t entry = wide ? 32 : 20;
    end = 8 + *count * entry;
    for (uint64_t i = 0; i < *count; ++i) {
      const uint64_t at = 8 + i * entry;
      auto offset = b.uint(at + 8, wide ? 8 : 4), size = b.uint(at + (wide ? 16 : 12), wide ? 8 : 4);
      if (!offset || !size || !reach(*offset, *size)) return std::nullopt;
    }
    return end;
  }
  b.big_endian = *magic == 0xFEEDFACE || *magic == 0xFEEDFACF;
  if (!b.big_endian && *magic != 0xCEFAEDFE && *magic != 0xCFFAEDFE) return std::nullopt;
  const bool wide = *magic == 0xFEEDFACF || *magic == 0xCFFAEDFE;
  auto commands = b.uint(16, 4), commands_size = b.uint(20, 4);
  if (!commands || !commands_size) return std::nullopt;
  const uint64_t header = wide ? 32 : 28;
  if (!reach(0, header + *commands_size)) return std::nullopt;
  constexpr uint64_t kSegment = 0x1, kSegment64 = 0x19;
  uint64_t at = header;
  for (uint64_t i = 0; i < *commands && at + 8 <= header + *commands_size; ++i) {
    auto cmd = b.uint(at, 4), size = b.uint(at + 4, 4);
    if (!cmd || !size || *size < 8) return std::nullopt;
    if (*cmd == kSegment) {
      auto offset = b.uint(at + 32, 4), length = b.uint(at + 36, 4);
      if (offset && length) reach(*offset, *length);
    } else if (*cmd == kSegment64) {
      auto offset = b.uint(at + 40, 8), length = b.uint(at + 48, 8);
      if (offset && length) reach(*offset, *length);
    }
    at += *size;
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

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// A ZIP whose end record's central directory really sits where the record says, just before it.
bool zip_end_record_holds(const RandomAccessFile& file) {
  constexpr uint64_t kRecord = 22, kMaxComment = 65535;
  const uint64_t span = std::min(file.size(), kRecord + kMaxComment);
  std::vector<uint8_t> tail(static_cast<size_t>(span));
  if (span < kRecord || !file.read_exact_at(file.size() - span, tail.data(), tail.size()).ok()) return false;
  for (size_t i = tail.size() - kRecord + 1; i-- > 0;) {
    const uint8_t* r = &tail[i];
    if (std::memcmp(r, "PK\x05\x06", 4) != 0 || i + kRecord + (r[20] | r[21] << 8) != tail.size()) continue;
    const uint64_t at = file.size() - span + i;
    const uint64_t cd_size = le32(r + 12), cd_offset = le32(r + 16);
    if (cd_offset == 0xFFFFFFFF || cd_size == 0xFFFFFFFF) {  // ZIP64: its locator stands before the record
      uint8_t locator[4];
      return at >= 20 && file.read_exact_at(at - 20, locator, 4).ok() && std::memcmp(locator, "PK\x06\x07", 4) == 0;
    }
    if (cd_size > at || cd_offset > at - cd_size) return false;
    uint8_t head[4];
    return cd_size == 0 || (file.read_exact_at(at - cd_size, head, 4).ok() && std::memcmp(head, "PK\x01\x02", 4) == 0);
  }
  return false;
}

// The archive signature at `at`, checked in full: a 7z start header by its CRC and a next header
// inside the file, a RAR marker by the good CRC of the main (or encryption) header after it, a
// ZIP local header by the file's end record.
std::optional<Format> validated_signature_at(const RandomAccessFile& file, uint64_t at, const uint8_t* p, size_t avail,
                                             std::optional<bool>& zip_end) {
  if (p[0] == '7') {
    if (signature_at(p, avail) != Format::sevenz) return std::nullopt;
    const uint64_t next = le64(p + 12), size = le64(p + 20), room = file.size() - at - 32;
    if (next > room || size > room - next) return std::nullopt;
    return Format::sevenz;
  }
  if (p[0] == 'R') {
    if (avail < 8 || std::memcmp(p, "Rar!\x1A\x07", 6) != 0) return std::nullopt;
    uint8_t h[256] = {};
    if (p[6] == 1 && p[7] == 0) {  // RAR 5: CRC-32, size, then the header
      auto got = file.read_at(at + 8, h, sizeof h);
      if (!got || *got < 7) return std::nullopt;
      uint64_t size = 0;
      size_t n = 4;  // the size's last byte
      for (int shift = 0; h[n] & 0x80; shift += 7, ++n) {
        if (n == 6) return std::nullopt;  // a main header is far smaller than 2^21 bytes
        size |= uint64_t(h[n] & 0x7F) << shift;
      }
      size |= uint64_t(h[n] & 0x7F) << (7 * (n - 4));
      ++n;
      if (size == 0 || n + size > *got) return std::nullopt;
      const uint8_t type = h[n];
      if ((type != 1 && type != 4) || crc32_gzip_refl(0, h + 4, n - 4 + size) != le32(h)) return std::nullopt;
      return Format::rar;
    }
    if (p[6] != 0) return std::nullopt;
    // RAR 1.5 to 4: the main header, whose CRC-16 older writers took over its first 13 bytes only.
    auto got = file.read_at(at + 7, h, sizeof h);
    if (!got || *got < 13 || h[2] != 0x73) return std::nullopt;
    const size_t size = h[5] | h[6] << 8;
    const uint16_t want = static_cast<uint16_t>(h[0] | h[1] << 8);
    auto crc_over = [&](size_t n) { return n <= *got && static_cast<uint16_t>(crc32_gzip_refl(0, h + 2, n - 2)) == want; };
    if (size < 13 || (!crc_over(size) && !crc_over(13))) return std::nullopt;
    return Format::rar;
  }
  if (avail < 4 || std::memcmp(p, "PK\x03\x04", 4) != 0) return std::nullopt;
  if (!zip_end) zip_end = zip_end_record_holds(file);
  return *zip_end ? std::optional<Format>(Format::zip) : std::nullopt;
}

// The first position in [from, stop) where `check` finds an archive.
template <class Check>
std::optional<Appended> first_archive(const RandomAccessFile& file, uint64_t from, uint64_t stop, Check check) {
  constexpr size_t kOverlap = 32;  // a signature and its checked header across two reads
  std::vector<uint8_t> buf(kChunk + kOverlap);
  for (uint64_t at = from; at < stop; at += kChunk) {
    auto got = file.read_at(at, buf.data(), buf.size());
    if (!got) return std::nullopt;
    size_t scan = static_cast<size_t>(std::min<uint64_t>({*got, kChunk, stop - at}));
    for (size_t i = 0; i < scan; ++i) {
      if (buf[i] != '7' && buf[i] != 'R' && buf[i] != 'P') continue;
      if (auto format = check(at + i, &buf[i], *got - i)) return Appended{*format, at + i};
    }
    if (*got < buf.size()) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> program_image_end(const RandomAccessFile& file) {
  auto image_end = elf_image_end(file);
  if (!image_end) image_end = pe_image_end(file);
  if (!image_end) image_end = macho_image_end(file);
  return image_end;
}

std::optional<Appended> find_appended_archive(const RandomAccessFile& file) {
  auto image_end = program_image_end(file);
  if (!image_end || *image_end >= file.size()) return std::nullopt;
  return first_archive(file, *image_end, std::min(file.size(), *image_end + kSearchSpan),
                       [](uint64_t, const uint8_t* p, size_t avail) { return signature_at(p, avail); });
}

std::optional<Appended> find_archive_behind_stub(const RandomAccessFile& file) {
  if (program_image_end(file)) return std::nullopt;
  // Whatever the stub, only a signature that holds in full counts.
  std::optional<bool> zip_end;
  return first_archive(file, 0, std::min(file.size(), kPrefixSpan), [&](uint64_t at, const uint8_t* p, size_t avail) {
    return validated_signature_at(file, at, p, avail, zip_end);
  });
}

}  // namespace vellox
