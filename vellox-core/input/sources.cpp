#include "input/sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "util.h"

namespace vellox {

namespace fs = std::filesystem;

namespace {

// The last normal component, as a source's own name; nothing for "/", "." or a path ending in
// "..", which name no file of their own. Trailing slashes and "." components do not count.
std::optional<fs::path> file_name_of(const fs::path& p) {
  std::optional<fs::path> last;
  bool first = true;
  for (const auto& part : p) {
    const auto& s = part.native();
    if (s.empty() || (s == "." && !first)) continue;
    last = part;
    first = false;
  }
  if (!last || *last == "/" || *last == "." || *last == "..") return std::nullopt;
  return last;
}

uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

Status walk_folder(const fs::path& root, const std::string& root_name, const CollectRules& rules, Collected& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return Error::other(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Error::other(ec.message());
    const fs::path& path = it->path();
    fs::path rel = path.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
      return Error::other(path_text(path) + " is not below " + path_text(root));
    std::string rel_text = path_text(rel);
    std::replace(rel_text.begin(), rel_text.end(), '\\', '/');
    std::string stored = root_name + "/" + rel_text;
    std::error_code sec;
    auto status = it->symlink_status(sec);
    if (sec) continue;
    if (rules.exclude.holds(stored)) {
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(status)) {
      out.folders.push_back({path, std::move(stored)});
    } else if (fs::is_regular_file(status)) {
      out.files.push_back({path, std::move(stored), size_or_zero(path)});
    } else if (fs::is_symlink(status) && rules.keep_links) {
      auto target = fs::read_symlink(path, sec);
      if (sec) return Error::other(path_text(path) + ": " + sec.message());
      out.links.push_back({path, std::move(stored), target.native()});
    } else if (fs::is_symlink(status)) {
      out.skipped.push_back("跳过符号链接：" + path_text(path));
    } else {
      out.skipped.push_back("跳过特殊文件（管道、设备或套接字）：" + path_text(path));
    }
  }
  if (ec) return Error::other(ec.message());
  return {};
}

}  // namespace

int64_t mtime_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtime < 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

Result<Collected> collect_sources(const std::vector<std::string>& sources, const CollectRules& rules) {
  Collected out;
  for (const auto& given : sources) {
    fs::path source(given);
    auto name = file_name_of(source);
    if (!name) return Error::other("无效的源路径：" + given);
    std::string stored = path_text(*name);
    if (rules.exclude.holds(stored)) continue;
    std::error_code ec;
    if (fs::is_directory(source, ec)) {
      out.folders.push_back({source, stored});
      VX_TRY(walk_folder(source, stored, rules, out));
    } else if (fs::is_regular_file(source, ec)) {
      out.files.push_back({source, stored, size_or_zero(source)});
    } else if (fs::exists(fs::status(source, ec))) {
      // There, but neither a file nor a folder: a pipe, a device, a socket.
      return Error::other("无法压缩特殊文件（管道、设备或套接字）：" + given);
    } else {
      return Error::other("源文件不存在：" + given);
    }
  }
  return out;
}

Status check_dest_sources(const fs::path& dest, const std::vector<fs::path>& sources) {
  std::error_code ec;
  fs::path canon_dest = fs::canonical(dest, ec);
  if (ec) {
    canon_dest = dest;
    if (dest.has_filename()) {
      std::error_code pec;
      fs::path parent = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
      fs::path cp = fs::canonical(parent, pec);
      if (!pec) canon_dest = cp / dest.filename();
    }
  }
  for (const auto& src : sources) {
    std::error_code sec;
    fs::path canon_src = fs::canonical(src, sec);
    if (sec) continue;
    auto d = canon_dest.begin();
    bool inside = true;
    for (auto s = canon_src.begin(); s != canon_src.end(); ++s, ++d) {
      if (d == canon_dest.end() || *d != *s) {
        inside = false;
        break;
      }
    }
    if (inside) return Error::other("压缩包不能保存为源文件本身或源文件夹内：" + path_text(dest));
  }
  return {};
}

}  // namespace vellox
