#include "formats/tar/gnu_header.h"

#include <algorithm>
#include <cstring>

namespace vellox::tar {

namespace {

// Field offsets and widths of the ustar/GNU header.
struct Field {
  size_t offset, width;
};
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChecksum{148, 8}, kType{156, 1}, kLink{157, 100}, kMagic{257, 8};

// Octal digits filling all but the last byte of the field, then NUL (GNU tar's layout); values
// that do not fit are written in base 256 with the top bit of the first byte set.
void put_number(Block& b, Field f, uint64_t value) {
  uint8_t* p = b.data() + f.offset;
  size_t digits = f.width - 1;
  if (digits * 3 >= 64 || value < (uint64_t{1} << (digits * 3))) {
    for (size_t i = digits; i-- > 0; value >>= 3) p[i] = static_cast<uint8_t>('0' + (value & 7));
    p[digits] = 0;
    return;
  }
  for (size_t i = f.width; i-- > 1; value >>= 8) p[i] = static_cast<uint8_t>(value & 0xff);
  p[0] = 0x80;
}

}  // namespace

Block gnu_header(std::string_view name, char type, uint32_t mode, uint64_t size, int64_t mtime,
                 std::string_view link) {
  Block b{};
  // An empty view may hold no pointer at all, which memcpy must never be given.
  std::copy_n(name.begin(), std::min(name.size(), kName.width), b.begin() + kName.offset);
  std::copy_n(link.begin(), std::min(link.size(), kLink.width), b.begin() + kLink.offset);
  put_number(b, kMode, mode);
  put_number(b, kUid, 0);
  put_number(b, kGid, 0);
  put_number(b, kSize, size);
  put_number(b, kMtime, static_cast<uint64_t>(std::max<int64_t>(mtime, 0)));
  b[kType.offset] = static_cast<uint8_t>(type);
  std::memcpy(b.data() + kMagic.offset, "ustar  ", 8);  // GNU magic and version, NUL included
  // The checksum is taken with its own field read as blanks, then stored as six digits, NUL, blank.
  std::memset(b.data() + kChecksum.offset, ' ', kChecksum.width);
  uint32_t sum = 0;
  for (uint8_t c : b) sum += c;
  uint8_t* p = b.data() + kChecksum.offset;
  for (size_t i = 6; i-- > 0; sum >>= 3) p[i] = static_cast<uint8_t>('0' + (sum & 7));
  p[6] = 0;
  p[7] = ' ';
  return b;
}

std::vector<uint8_t> item_blocks(std::string_view name, char type, uint32_t mode, uint64_t size, int64_t mtime,
                                 std::string_view link) {
  std::vector<uint8_t> out;
  auto long_record = [&](std::string_view bytes, char record_type) {
    Block record = gnu_header("././@LongLink", record_type, 0644, bytes.size() + 1, 0);
    out.insert(out.end(), record.begin(), record.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(0);
    out.resize(out.size() + padding_for(bytes.size() + 1), 0);
  };
  if (link.size() >= kLink.width) long_record(link, kTypeLongLink);
  if (name.size() >= kName.width) long_record(name, kTypeLongName);
  Block header = gnu_header(name.substr(0, std::min(name.size(), kName.width)), type, mode, size, mtime,
                            link.substr(0, std::min(link.size(), kLink.width)));
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

}  // namespace vellox::tar
