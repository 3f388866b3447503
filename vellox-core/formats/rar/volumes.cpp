#include "formats/rar/volumes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <system_error>

namespace vellox::rar {

namespace fs = std::filesystem;

namespace {

// No real set comes near this; a stray name such as x.part99999999.rar must not make a table
// of that many slots.
constexpr size_t kMaxVolumes = 65536;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The set a name belongs to (its part before the volume number) and its position, or nothing.
struct Slot {
  std::string base;
  size_t position = 0;
};

bool has_suffix(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && iequals(name.substr(name.size() - suffix.size()), suffix);
}

// name.partN.rar: position N - 1; a self-extracting set's first volume is name.part1.exe.
std::optional<Slot> new_style(const std::string& name) {
  const bool program = has_suffix(name, ".exe");
  if (!program && !has_suffix(name, ".rar")) return std::nullopt;
  const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
  const size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view tag = stem.substr(dot + 1);
  if (tag.size() < 5 || !iequals(tag.substr(0, 4), "part") || !all_digits(tag.substr(4))) return std::nullopt;
  const std::string_view digits = tag.substr(4);
  if (digits.size() > 6) return std::nullopt;
  const size_t n = std::stoul(std::string(digits));
  if (n == 0 || n > kMaxVolumes || (program && n != 1)) return std::nullopt;
  return Slot{std::string(stem.substr(0, dot)), n - 1};
}

// name.rar (or the self-extracting name.exe): position 0; name.r00 … name.r99: 1 … 100; then
// name.s00 … and on to z99.
std::optional<Slot> old_style(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  const std::string base = name.substr(0, dot);
  if (iequals(ext, "rar") || iequals(ext, "exe")) return Slot{base, 0};
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[0])));
  if (letter < 'r' || letter > 'z' || !all_digits(ext.substr(1))) return std::nullopt;
  return Slot{base, size_t(letter - 'r') * 100 + size_t((ext[1] - '0') * 10 + (ext[2] - '0')) + 1};
}

}  // namespace

bool is_program(const fs::path& path) { return has_suffix(path.filename().string(), ".exe"); }

std::vector<fs::path> rar_volume_paths(const fs::path& given) {
  const std::string name = given.filename().string();
  auto rule = new_style;
  std::optional<Slot> self = new_style(name);
  if (!self) {
    rule = old_style;
    self = old_style(name);
  }
  if (!self) return {};
  std::map<size_t, fs::path> found;
  found[self->position] = given;
  // A program beside the volumes is the first volume only when no name.rar / name.part1.rar is.
  std::optional<fs::path> program;
  const fs::path folder = given.parent_path().empty() ? fs::path(".") : given.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string other = it->path().filename().string();
    auto slot = rule(other);
    if (!slot || slot->base != self->base || found.count(slot->position)) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    if (is_program(other))
      program = given.parent_path() / other;
    else
      found[slot->position] = given.parent_path() / other;
  }
  if (program && !found.count(0)) found[0] = *program;
  std::vector<fs::path> out(found.rbegin()->first + 1);
  for (auto& [position, path] : found) out[position] = std::move(path);
  return out;
}

Result<size_t> PiecesReader::read(uint8_t* buf, size_t n) {
  while (at_ < pieces_.size() && done_ == pieces_[at_].size) {
    ++at_;
    done_ = 0;
  }
  if (at_ == pieces_.size() || n == 0) return size_t{0};
  const Piece& p = pieces_[at_];
  const auto& file = files_[p.volume];
  if (!file) return Error::corrupt("unexpected end of file");
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, p.size - done_));
  auto got = file->read_at(p.offset + done_, buf, want);
  if (!got) return got;
  if (*got == 0) return Error::corrupt("unexpected end of file");
  done_ += *got;
  return got;
}

}  // namespace vellox::rar
