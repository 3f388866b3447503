// The 7z header records and their parser. Everything here works on bytes already in memory:
// the signature header, a plain header, or a header that the reader has decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/sevenz/errors.h"

namespace vellox::sevenz {

inline constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
inline constexpr size_t kSignatureHeaderSize = 32;

// Property ids of the header.
enum Prop : uint8_t {
  kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04, kFilesInfo = 0x05, kPackInfo = 0x06, kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08, kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B, kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D, kEmptyStream = 0x0E, kEmptyFile = 0x0F, kAnti = 0x10, kName = 0x11,
  kCTime = 0x12, kATime = 0x13, kMTime = 0x14, kWinAttributes = 0x15, kComment = 0x16,
  kEncodedHeader = 0x17, kStartPos = 0x18, kDummy = 0x19,
};

struct StartHeader {
  uint64_t next_offset = 0;  // from the end of the signature header
  uint64_t next_size = 0;
  uint32_t next_crc = 0;
};

struct Coder {
  std::vector<uint8_t> id;
  uint32_t num_in = 1;   // packed side
  uint32_t num_out = 1;  // unpacked side
  std::vector<uint8_t> props;
  uint64_t method() const;  // the id as a big-endian number
};

struct BindPair {
  uint64_t in_index;   // a coder input ...
  uint64_t out_index;  // ... fed by this coder output
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<BindPair> bind_pairs;
  std::vector<uint64_t> packed_streams;  // coder inputs fed by the folder's pack streams, in order
  std::vector<uint64_t> unpack_sizes;    // one per coder output
  std::optional<uint32_t> crc;
  uint64_t first_pack_stream = 0;
  uint64_t num_substreams = 1;

  uint64_t total_in() const;
  uint64_t total_out() const;
  // The coder output no bind pair consumes: the folder's data.
  std::optional<uint64_t> main_out() const;
  uint64_t unpack_size() const;
  bool encrypted() const;
};

struct StreamsInfo {
  uint64_t pack_pos = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<Folder> folders;
  // Per substream, in folder order.
  std::vector<uint64_t> sub_sizes;
  std::vector<std::optional<uint32_t>> sub_crcs;
};

struct FileRecord {
  std::string name;  // UTF-8
  bool has_stream = true;
  bool is_dir = false;
  bool is_anti = false;
  uint64_t size = 0;
  std::optional<uint32_t> crc;
  std::optional<uint64_t> mtime;  // FILETIME
  std::optional<uint32_t> attributes;
};

struct Header {
  StreamsInfo streams;
  std::vector<FileRecord> files;
  bool has_names = false;  // some writers leave names out; readers then name entries after the archive
};

std::optional<StartHeader> parse_start_header(std::span<const uint8_t, kSignatureHeaderSize> bytes, ReaderError& err);

// Either a Header, or (for kEncodedHeader) the streams that hold the real header.
struct ParsedHeader {
  bool encoded = false;
  Header header;       // when !encoded
  StreamsInfo packed;  // when encoded
};
// A header announcing more than `max_entries` files is refused (memory_limit) before any record
// of them is made.
ReadResult<ParsedHeader> parse_header(std::span<const uint8_t> bytes, uint64_t max_entries = UINT64_MAX);

// UTF-16LE code units to UTF-8, unpaired surrogates as U+FFFD.
std::string utf16le_to_utf8(std::span<const uint8_t> bytes);
// UTF-8 (invalid sequences as U+FFFD) to UTF-16LE bytes, without terminator.
std::vector<uint8_t> utf8_to_utf16le(std::string_view text);

// A method id's name for messages ("LZMA", "Zstd", or the id in hex).
std::string method_name(uint64_t id);

namespace method {
inline constexpr uint64_t kCopy = 0x00, kDelta = 0x03, kX86 = 0x03030103, kPpc = 0x03030205,
                          kIa64 = 0x03030401, kArm = 0x03030501, kArmt = 0x03030701, kSparc = 0x03030805,
                          kArm64 = 0x0A, kBcj2 = 0x0303011B, kLzma = 0x030101, kLzma2 = 0x21,
                          kPpmd = 0x030401, kDeflate = 0x040108, kDeflate64 = 0x040109, kBzip2 = 0x040202,
                          kAes = 0x06F10701, kRiscv = 0x0B, kZstd = 0x04F71101, kBrotli = 0x04F71102,
                          kLz4 = 0x04F71104;
}

}  // namespace vellox::sevenz
