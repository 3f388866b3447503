// RAR 5 headers: variable-length integers, the header frame with its CRC-32, and the file
// header with the extra records the reader uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "formats/rar/reader.h"

namespace vellox::rar {

enum Rar5HeaderType : uint64_t { kMainHeader = 1, kFileHeader = 2, kServiceHeader = 3, kCryptHeader = 4, kEndHeader = 5 };

// Common header flags.
constexpr uint64_t kHasExtra = 0x0001, kHasData = 0x0002, kSplitBefore = 0x0008, kSplitAfter = 0x0010;

// Reads little-endian fields and vints from a header body; every read is bounds-checked and
// a short body sets `failed` instead of reading beyond it.
class Rar5Fields {
 public:
  Rar5Fields(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  uint64_t vint();
  uint32_t u32();
  uint64_t u64();
  uint8_t u8();
  const uint8_t* bytes(size_t n);  // nullptr (and failed) when fewer remain
  size_t remaining() const { return failed_ ? 0 : static_cast<size_t>(end_ - p_); }
  const uint8_t* position() const { return p_; }
  bool failed() const { return failed_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool failed_ = false;
};

// The common part of every header.
struct Rar5Header {
  uint64_t type = 0;
  uint64_t flags = 0;
  uint64_t data_size = 0;
  size_t body_offset = 0;   // where the type-specific fields start in the header bytes
  size_t extra_offset = 0;  // where the extra area starts (== size when none)
  size_t size = 0;          // header bytes after the CRC and size fields
};

// Parses the common fields of a header body (the bytes after CRC and size). Fails corrupt.
RarResult<Rar5Header> parse_rar5_header(const uint8_t* body, size_t size);

enum class Rar5Redirect : uint64_t { none = 0, unix_symlink = 1, windows_symlink = 2, junction = 3, hard_link = 4, file_copy = 5 };

struct Rar5Encryption {
  uint64_t version = 0;
  bool has_check = false;
  bool tweaked = false;
  unsigned kdf_log = 0;
  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 16> iv{};
  std::array<uint8_t, 12> check{};
};

// A file (or service) header with what the reader needs.
struct Rar5File {
  std::string name;
  bool is_dir = false;
  bool size_unknown = false;
  uint64_t unpacked_size = 0;
  uint64_t attributes = 0;
  uint64_t host_os = 0;
  std::optional<int64_t> mtime;
  std::optional<uint32_t> crc32;
  unsigned algo_version = 0;
  bool solid = false;
  unsigned method = 0;
  uint64_t dictionary = 0;
  std::optional<Rar5Encryption> encryption;
  std::optional<std::array<uint8_t, 32>> blake2;
  uint64_t version = 0;  // older versions of a file kept by the archiver (0: the current one)
  Rar5Redirect redirect = Rar5Redirect::none;
  std::string redirect_target;
};

// Parses the type-specific fields and the extra area of a file or service header.
RarResult<Rar5File> parse_rar5_file(const uint8_t* body, const Rar5Header& h);

// Parses the body of the archive encryption header.
RarResult<Rar5Encryption> parse_rar5_crypt(const uint8_t* body, const Rar5Header& h);

}  // namespace vellox::rar
