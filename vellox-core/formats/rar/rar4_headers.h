// RAR 4 block headers (the format of RAR 1.5 to 4.x): the common block head, the main header
// and file (and service) headers, with the RAR 3 encoding of Unicode names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::rar {

enum Rar4BlockType : uint8_t {
  kRar4Marker = 0x72,
  kRar4Main = 0x73,
  kRar4File = 0x74,
  kRar4OldService = 0x77,  // RAR 2.x service data (Unix owner, …)
  kRar4Service = 0x7A,
  kRar4End = 0x7B,
};

// Main header flags.
constexpr uint16_t kRar4MainVolume = 0x0001, kRar4MainSolid = 0x0008, kRar4MainNewNaming = 0x0010,
                   kRar4MainEncrypted = 0x0080, kRar4MainFirstVolume = 0x0100, kRar4MainEncryptVersion = 0x0200;
// File header flags.
constexpr uint16_t kRar4SplitBefore = 0x0001, kRar4SplitAfter = 0x0002, kRar4Password = 0x0004,
                   kRar4Solid = 0x0010, kRar4DictMask = 0x00E0, kRar4Large = 0x0100, kRar4Unicode = 0x0200,
                   kRar4Salt = 0x0400, kRar4Version = 0x0800, kRar4ExtTime = 0x1000, kRar4LongBlock = 0x8000;
// End-of-archive flags.
constexpr uint16_t kRar4EndVolumeNumber = 0x0008, kRar4EndDataCrc = 0x0002;

struct Rar4FileHeader {
  uint16_t flags = 0;
  uint64_t packed_size = 0;
  uint64_t unpacked_size = 0;
  uint8_t host_os = 0;
  uint32_t crc = 0;
  uint32_t dos_time = 0;
  uint8_t unpack_version = 0;
  uint8_t method = 0;
  uint32_t attributes = 0;
  std::string raw_name;       // the name bytes as stored
  std::string name;           // UTF-8
  bool legacy_name = false;   // the name had no Unicode form and is not UTF-8: `plain` bytes
  std::string plain;          // the name's bytes before any Unicode part
  std::optional<std::array<uint8_t, 8>> salt;
  std::optional<int64_t> mtime;  // seconds since 1970 (the extended time when present)

  bool is_dir() const { return (flags & kRar4DictMask) == kRar4DictMask; }
  // The window the member was compressed with: 64 KiB << the dictionary bits.
  uint64_t dictionary() const { return uint64_t(64 * 1024) << ((flags & kRar4DictMask) >> 5); }
};

// Parses a file or service header (`h` is the whole header, its CRC already checked).
// Returns a reason when the header is too short for what its flags announce.
std::optional<std::string> parse_rar4_file_header(std::string_view h, Rar4FileHeader& out);

// The RAR 3 Unicode name: `encoded` follows the zero byte after the plain name `plain`.
std::u16string decode_rar4_unicode_name(std::string_view plain, std::string_view encoded);

// Seconds since 1970 for a DOS date and time (taken as UTC); nullopt for 0 or before 1970.
std::optional<int64_t> rar4_dos_time(uint32_t dos);

}  // namespace vellox::rar
