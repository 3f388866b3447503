// Split volumes are plain byte slices, so finding and splitting them never looks inside the archive.
#include "input/volume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "util.h"

namespace vellox {

namespace {

bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_file(const fs::path& p) { ::unlink(p.c_str()); }

}  // namespace

fs::path part_path(const fs::path& base, uint64_t n) {
  char digits[24];
  std::snprintf(digits, sizeof digits, ".%03llu", static_cast<unsigned long long>(n));
  return fs::path(base.native() + digits);
}

std::optional<fs::path> volume_base(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  // The suffix is ASCII, so it is cut from the raw name: a name that is not UTF-8 keeps its bytes.
  const std::string name = path.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return std::nullopt;
  for (size_t i = dot + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  fs::path base = path.parent_path() / name.substr(0, dot);
  if (!is_plain_file(part_path(base, 1))) return std::nullopt;
  return base;
}

std::vector<std::pair<uint64_t, fs::path>> existing_parts(const fs::path& base) {
  std::vector<std::pair<uint64_t, fs::path>> parts;
  for (uint64_t n = 1; n <= 999; ++n) {
    fs::path p = part_path(base, n);
    if (is_plain_file(p)) parts.emplace_back(n, std::move(p));
  }
  return parts;
}

Result<ArchiveSource> split_set(const fs::path& base) {
  auto parts = existing_parts(base);
  if (parts.empty()) return Error::other("找不到分卷：" + path_text(base));
  std::vector<fs::path> paths;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].first != i + 1)
      return Error::other("缺少第 " + std::to_string(i + 1) + " 卷，无法合并：" + path_text(base));
    paths.push_back(std::move(parts[i].second));
  }
  return ArchiveSource(std::move(paths), base);
}

namespace {

// The number of a spanned ZIP part's suffix: ".z01" is 1, ".z123" 123; 0 for ".zip" (the last
// part); nothing for any other name. Case is ignored, as the writers' platforms ignore it.
std::optional<unsigned> zip_part_number(std::string_view suffix) {
  if (suffix.size() < 4 || suffix[0] != '.' || (suffix[1] != 'z' && suffix[1] != 'Z')) return std::nullopt;
  std::string_view rest = suffix.substr(2);
  if ((rest[0] == 'i' || rest[0] == 'I') && (rest[1] == 'p' || rest[1] == 'P') && rest.size() == 2) return 0u;
  if (rest.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n == 0 ? std::nullopt : std::optional<unsigned>(n);
}

fs::path zip_part(const std::string& stem, unsigned n, bool upper) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02u", n);
  return fs::path(stem + (upper ? ".Z" : ".z") + digits);
}

}  // namespace

std::optional<Result<ArchiveSource>> spanned_zip_set(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string& whole = path.native();
  auto dot = whole.rfind('.');
  if (dot == std::string::npos || whole.find('/', dot) != std::string::npos) return std::nullopt;
  auto number = zip_part_number(std::string_view(whole).substr(dot));
  if (!number) return std::nullopt;
  const std::string stem = whole.substr(0, dot);
  const bool upper = whole[dot + 1] == 'Z';
  if (!is_plain_file(zip_part(stem, 1, upper))) return std::nullopt;
  std::vector<fs::path> parts;
  for (unsigned n = 1; n <= 999 && is_plain_file(zip_part(stem, n, upper)); ++n)
    parts.push_back(zip_part(stem, n, upper));
  fs::path last(stem + (upper ? ".ZIP" : ".zip"));
  if (!is_plain_file(last))
    return Result<ArchiveSource>(
        Error::other("缺少第 " + std::to_string(parts.size() + 1) + " 卷，无法合并：" + path_text(last)));
  parts.push_back(last);
  return Result<ArchiveSource>(ArchiveSource(std::move(parts), last));
}

namespace {

// Cuts `path` into parts of `size` bytes; `parts` holds every part made so far, whatever happens.
Status cut(const fs::path& path, uint64_t size, const CancelFlag& cancel, std::vector<fs::path>& parts) {
  auto in = FileReader::open(path);
  if (!in) return std::move(in).error();
  std::vector<uint8_t> buf(kChunk);
  for (uint64_t n = 1;; ++n) {
    fs::path part = part_path(path, n);
    auto out = FileWriter::create(part);
    if (!out) return std::move(out).error();
    parts.push_back(part);
    uint64_t written = 0;
    while (written < size) {
      if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
      size_t want = static_cast<size_t>(std::min<uint64_t>(size - written, buf.size()));
      auto got = in->read(buf.data(), want);
      if (!got) return std::move(got).error();
      if (*got == 0) break;
      VX_TRY(out->write(buf.data(), *got));
      written += *got;
    }
    VX_TRY(out->close());
    if (written < size) {
      if (written == 0) {
        remove_file(part);
        parts.pop_back();
      }
      return {};
    }
  }
}

}  // namespace

Result<std::vector<fs::path>> split(const fs::path& path, uint64_t size, const CancelFlag& cancel) {
  if (size == 0) return std::vector<fs::path>{path};
  for (const auto& stale : existing_parts(path)) remove_file(stale.second);
  std::vector<fs::path> parts;
  if (Status done = cut(path, size, cancel, parts); !done) {
    // A failed split leaves none of its parts, nor the whole archive the failed operation made;
    // a cancelled one keeps the archive whole, as the user stopped only the cutting.
    for (const auto& p : parts) remove_file(p);
    if (done.error().kind() != Error::Kind::cancelled) remove_file(path);
    return std::move(done).error();
  }
  if (parts.size() < 2) {
    for (const auto& p : parts) remove_file(p);
    return std::vector<fs::path>{path};
  }
  remove_file(path);
  return parts;
}

}  // namespace vellox
