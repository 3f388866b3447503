// ZIP on-disk structures: signatures, flags, method numbers and the metadata of one entry as the
// central directory records it. Shared by the reader and the writer; neither depends on the other.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace vellox::zip {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr uint32_t kDataDescriptorSig = 0x08074b50;

constexpr size_t kLocalHeaderLen = 30;
constexpr size_t kCentralHeaderLen = 46;
constexpr size_t kEndLen = 22;
constexpr size_t kEnd64LocatorLen = 20;
constexpr size_t kEnd64Len = 56;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraAes = 0x9901;
constexpr uint16_t kExtraUnicodePath = 0x7075;  // Info-ZIP: a UTF-8 name checked against the stored one

// "Made by" host systems the engine cares about.
constexpr uint8_t kHostDos = 0;
constexpr uint8_t kHostUnix = 3;

namespace method {
constexpr uint16_t stored = 0;
constexpr uint16_t shrunk = 1;
constexpr uint16_t reduced1 = 2;  // to 5: Reduce with compression factors 1 to 4
constexpr uint16_t reduced2 = 3;
constexpr uint16_t reduced3 = 4;
constexpr uint16_t reduced4 = 5;
constexpr uint16_t imploded = 6;
constexpr uint16_t deflated = 8;
constexpr uint16_t deflate64 = 9;
constexpr uint16_t bzip2 = 12;
constexpr uint16_t lzma = 14;
constexpr uint16_t zstd = 93;
constexpr uint16_t xz = 95;
constexpr uint16_t aes = 99;  // WinZip AES: the real method is in the 0x9901 extra field
}  // namespace method

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFFu;

// A validated DOS date and time (local fields, no time zone of their own).
struct DosDateTime {
  int year, month, day, hour, minute, second;
};

// One entry as the central directory describes it.
struct FileHeader {
  // The name's bytes as stored, or the Info-ZIP Unicode Path (UTF-8) when that field is present
  // and its CRC-32 matches the stored bytes (the reader then also sets kFlagUtf8).
  std::string name;
  std::string extra;
  uint16_t creator_version = 0;  // high byte: host system
  uint16_t reader_version = 0;
  uint16_t flags = 0;
  uint16_t method = 0;  // as recorded (99 for AES)
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t header_offset = 0;  // of the local header, relative to the archive's real start
  uint32_t disk = 0;           // the part of a spanned set the local header lies on
  uint32_t external_attrs = 0;
  uint16_t internal_attrs = 0;  // bit 0: text
  std::string comment;          // the entry's comment, as stored
  // WinZip AES, when method is 99 and the extra field was found.
  uint16_t aes_version = 0;   // 1 (AE-1) or 2 (AE-2)
  uint8_t aes_strength = 0;   // 1, 2, 3: 128, 192, 256-bit keys
  uint16_t actual_method = 0; // the compression under the encryption; equals method otherwise

  uint8_t host() const { return static_cast<uint8_t>(creator_version >> 8); }
  bool encrypted() const { return (flags & kFlagEncrypted) != 0; }
  bool is_aes() const { return method == method::aes; }
  // AE-2 entries record no CRC-32 (it would leak information about the plaintext).
  bool has_crc() const { return !(is_aes() && aes_version == 2); }
  // The recorded date and time, or nothing when the fields do not form a real date and time.
  std::optional<DosDateTime> modified() const;
  // The Unix mode derived from the external attributes and host, when there is one.
  std::optional<uint32_t> unix_mode() const;
  bool is_symlink() const;
  bool raw_name_is_dir() const {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
  }
  // A folder by its name, or by its attributes alone as old DOS and Windows tools wrote folders
  // (no trailing slash). An entry that holds data stays a file whatever its attributes say.
  bool is_dir() const;
};

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get64(const uint8_t* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

inline void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}
inline void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v & 0xFFFFFFFFu));
  put32(s, static_cast<uint32_t>(v >> 32));
}

}  // namespace vellox::zip
