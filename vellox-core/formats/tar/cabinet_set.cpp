#include "formats/tar/cabinet_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "text/charset.h"
#include "util.h"

namespace vellox::tar {

namespace {

// The header fields and flags of the cabinet format.
constexpr uint16_t kHasPrevious = 0x0001, kHasNext = 0x0002, kHasReserve = 0x0004;
// Folder numbers of a file whose data begins in the previous cabinet, goes on into the next, or both.
constexpr uint16_t kFromPrevious = 0xFFFD, kToNext = 0xFFFE, kPreviousAndNext = 0xFFFF;
// The file table's fixed part, before each name.
constexpr size_t kFileRecord = 16;
constexpr size_t kMaxName = 256;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; }

bool is_plain_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A NUL-terminated name at `at`, moving `at` past it; nothing when none ends within the limit.
std::optional<std::string> name_at(const RandomAccessFile& file, uint64_t& at) {
  uint8_t buf[kMaxName];
  auto got = file.read_at(at, buf, sizeof buf);
  if (!got) return std::nullopt;
  const auto* end = static_cast<const uint8_t*>(std::memchr(buf, 0, *got));
  if (!end) return std::nullopt;
  at += static_cast<uint64_t>(end - buf) + 1;
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(end - buf));
}

}  // namespace

std::optional<CabinetSet> CabinetSet::of(const ArchiveSource& source) {
  auto file = source.open();
  if (!file) return std::nullopt;
  uint8_t header[36];
  if (!file->read_exact_at(0, header, sizeof header) || std::memcmp(header, "MSCF", 4) != 0) return std::nullopt;
  const uint16_t flags = u16(header + 30);
  if ((flags & (kHasPrevious | kHasNext)) == 0) return std::nullopt;

  CabinetSet set;
  set.folder_ = source.parts.front().parent_path();
  set.number_ = u16(header + 34);
  uint64_t at = sizeof header;
  if (flags & kHasReserve) {
    uint8_t sizes[4];
    if (!file->read_exact_at(at, sizes, sizeof sizes)) return std::nullopt;
    at += sizeof sizes + u16(sizes);
  }
  // Each neighbour is named by its file name, then by the label of the disk it came on.
  for (auto [flag, name] : {std::pair{kHasPrevious, &set.previous_}, std::pair{kHasNext, &set.next_}}) {
    if (!(flags & flag)) continue;
    auto cabinet = name_at(*file, at);
    if (!cabinet || !name_at(*file, at)) return std::nullopt;
    *name = std::move(*cabinet);
  }

  uint64_t record_at = u32(header + 16);
  for (uint16_t n = u16(header + 28); n > 0; --n) {
    uint8_t record[kFileRecord];
    if (!file->read_exact_at(record_at, record, sizeof record)) return std::nullopt;
    record_at += sizeof record;
    if (!name_at(*file, record_at)) return std::nullopt;
    set.file_folders_.push_back(u16(record + 8));
  }
  return set;
}

std::optional<Error> CabinetSet::unreadable(uint64_t index, const std::string& shown_name) const {
  if (index >= file_folders_.size()) return std::nullopt;
  const uint16_t folder = file_folders_[index];
  if (folder != kFromPrevious && folder != kToNext && folder != kPreviousAndNext) return std::nullopt;
  // The piece before is named first: a set is read from its first cabinet on.
  const bool before = folder != kToNext;
  const std::string& neighbour = before ? previous_ : next_;
  const unsigned neighbour_number = before ? std::max(number_, 1u) : number_ + 2;  // counted from 1, as users count
  // Only the name is taken: a header cannot send the look-up to another folder.
  if (neighbour.empty() || !is_plain_file(folder_ / std::filesystem::path(neighbour).filename()))
    return Error::other("缺少第 " + std::to_string(neighbour_number) + " 卷，无法解压 " + shown_name);
  return Error::unsupported("多卷 CAB 压缩包中跨卷的文件暂不能读取：" + shown_name + "（其余部分在 " + utf8_lossy(neighbour) + "）");
}

}  // namespace vellox::tar
