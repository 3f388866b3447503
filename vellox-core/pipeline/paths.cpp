// Entry names are untrusted: an archive made elsewhere may name "../x", "/etc/passwd", "C:\\x" or a
// Windows device. Nothing reaches the disk unless it passes here.
#include "pipeline/paths.h"


#include <array>

#include "util.h"

namespace vellox {

namespace {

// Device names that Windows refuses as file names whatever their extension; archives written on
// Linux carry them to users who unpack on Windows shares.
bool is_reserved_device(std::string_view component) {
  // Trailing dots and spaces are ignored, and so is everything from the first dot. The rest is
  // compared with each name, folding only ASCII lowercase: "con.txt", "Nul. " and "lpt1.tar.gz"
  // match, while "COM10" and "CONSOLE" do not.
  static constexpr std::array<std::string_view, 22> names = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  // A component made only of dots and spaces leaves an empty stem, which no name matches.
  auto end = component.find_last_not_of(". ");
  std::string_view stripped = end == std::string_view::npos ? std::string_view() : component.substr(0, end + 1);
  std::string_view stem = stripped.substr(0, stripped.find('.'));
  for (std::string_view name : names) {
    if (stem.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < stem.size() && same; ++i) {
      char c = stem[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == name[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

Result<std::string> sanitize(std::string_view name) {
  if (name.empty()) return Error::unsafe_path("空路径");
  auto reject = [&] { return Error::unsafe_path(std::string(name)); };
  if (name.find('\0') != std::string_view::npos) return reject();
  std::string work(name);
  // Backslashes count as separators, so names made on Windows split the same way, and the single
  // leading-slash test below covers both "/x" and "\x".
  for (char& c : work)
    if (c == '\\') c = '/';
  if (work.front() == '/') return reject();
  // Any colon is refused, which takes drive prefixes such as "C:x" with it.
  if (work.find(':') != std::string::npos) return reject();

  std::string result;
  size_t start = 0;
  // The loop splits on '/' and drops empty and "." components, so "./a//b/" becomes "a/b". The
  // "<=" lets the text after the last slash count as a component.
  while (start <= work.size()) {
    size_t slash = work.find('/', start);
    if (slash == std::string::npos) slash = work.size();
    std::string_view component = std::string_view(work).substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    // ".." is refused wherever it appears rather than resolved, so "a/../b" fails too.
    if (component == "..") return reject();
    if (is_reserved_device(component)) return Error::unsafe_path("保留设备名：" + std::string(component));
    if (!result.empty()) result += '/';
    result += component;
  }
  // A name made only of separators and "." components, such as "./", leaves nothing and is
  // refused.
  if (result.empty()) return reject();
  return result;
}

std::string keep_both_name(const fs::path& file, int number) {
  // "report (1).pdf", "archive.tar (1).gz", ".profile (1)", "notes (1)".
  bool named = !file.empty() && file != "." && file != "..";
  // An empty path, "." or ".." has no usable stem, so the candidate becomes "file (n)" with no
  // extension.
  std::string stem = named ? path_text(file.stem()) : "file";
  std::string ext = named ? path_text(file.extension()) : "";
  return stem + " (" + std::to_string(number) + ")" + ext;
}

std::string display_path(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  size_t start = 0;
  while (out.compare(start, 2, "./") == 0) start += 2;
  out.erase(0, start);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool link_stays_inside(std::string_view relative, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
  size_t depth = 0;  // folders above the link, inside the destination
  // Each slash is one folder above the link. For "a/b/ln" the depth is 2, so "../../x" stays
  // inside and "../../../x" does not.
  for (char c : relative) depth += c == '/';
  bool descending = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view part = target.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With "../c/../d", the second ".." fails here because "c" has already set descending. A
      // ".." at depth 0 would leave the destination.
      if (descending || depth == 0) return false;
      --depth;
    } else {
      descending = true;
    }
  }
  // Reaching the end means every ".." stayed within the depth and came before any named part.
  return true;
}

}  // namespace vellox
