/*
 * Derives display metadata from one central-directory entry: the DOS date and time, a Unix mode,
 * and whether the entry is a folder or a symbolic link.
 */
#include "formats/zip/struct.h"

namespace vellox::zip {

std::optional<DosDateTime> FileHeader::modified() const {
  // Seconds are stored halved, so a seconds field of 0x1F yields 62, which the second > 59 test
  // refuses.
  DosDateTime t{1980 + (dos_date >> 9), (dos_date >> 5) & 0x0F, dos_date & 0x1F,
                dos_time >> 11,         (dos_time >> 5) & 0x3F, 2 * (dos_time & 0x1F)};
  // A zeroed or garbled field means the writer recorded no time; listing then shows none.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  return t;
}

std::optional<uint32_t> FileHeader::unix_mode() const {
  if (external_attrs == 0) return std::nullopt;
  if (host() == kHostDos) {
    // The DOS folder bit 0x10 gives 040775, otherwise 0100664; the read-only bit masks off the
    // write bits, so a read-only folder becomes 040555.
    uint32_t mode = (external_attrs & 0x10) ? 0040775 : 0100664;
    if (external_attrs & 0x01) mode &= 0140555;
    return mode;
  }
  uint32_t high = external_attrs >> 16;
  if (host() != kHostUnix && high == 0) return std::nullopt;
  // 0xF1FF keeps the file type and the nine permission bits and drops setuid, setgid and sticky.
  return high & 0xF1FF;
}

bool FileHeader::is_dir() const {
  if (raw_name_is_dir()) return true;
  if (uncompressed_size != 0) return false;
  uint32_t high = external_attrs >> 16;
  if (host() == kHostUnix && high != 0) return (high & 0170000) == 0040000;
  return (external_attrs & 0x10) != 0;  // the MS-DOS directory attribute
}

bool FileHeader::is_symlink() const {
  auto mode = unix_mode();
  return mode && (*mode & 0120000) == 0120000;
}

}  // namespace vellox::zip
