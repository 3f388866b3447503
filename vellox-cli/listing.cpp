#include "listing.h"

#include <cstdio>

#include "text_format.h"

namespace vx {
namespace {

uint64_t u64(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

int64_t i64(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

const std::string& str(const Json& j, const char* key) {
  static const std::string empty;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get_ref<const std::string&>() : empty;
}

bool flag(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

constexpr size_t kNumber = 14, kTime = 16, kAttrs = 4;

void row(std::string& out, const std::string& size, const std::string& packed, const std::string& time,
         const std::string& attrs, const std::string& path) {
  out += pad_left(size, kNumber);
  out += "  ";
  out += pad_left(packed, kNumber);
  out += "  ";
  out += pad_right(time, kTime);
  out += "  ";
  out += pad_right(attrs, kAttrs);
  out += "  ";
  out += path;
  out += '\n';
}

}  // namespace

void print_listing(const Json& answer) {
  static const Json kNoEntries = Json::array();
  auto it = answer.find("entries");
  const Json& entries = it != answer.end() && it->is_array() ? *it : kNoEntries;

  // Built in one buffer and written in large pieces: listings of hundreds of thousands of
  // entries are common and a write per line would dominate.
  std::string out;
  out.reserve(1 << 20);
  std::string rule = std::string(kNumber * 2 + kTime + kAttrs + 8 + 20, '-') + "\n";
  std::printf("格式：%s    加密：%s\n", str(answer, "format").c_str(), flag(answer, "encrypted") ? "是" : "否");
  row(out, "大小", "压缩后", "修改时间", "属性", "路径");
  out += rule;
  uint64_t files = 0, dirs = 0;
  for (const Json& e : entries) {
    if (!e.is_object()) continue;
    bool is_dir = flag(e, "is_dir");
    (is_dir ? dirs : files)++;
    std::string attrs = str(e, "attrs");
    if (flag(e, "encrypted")) attrs += "*";
    std::string path = str(e, "path");
    if (is_dir) path += "/";
    row(out, std::to_string(u64(e, "size")), std::to_string(u64(e, "compressed")), fmt_time(i64(e, "modified")), attrs,
        path);
    if (out.size() > (1 << 20) - 4096) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  out += rule;
  uint64_t total = u64(answer, "total_size"), packed = u64(answer, "total_compressed");
  row(out, std::to_string(total), std::to_string(packed), "", "",
      "共 " + std::to_string(files) + " 个文件，" + std::to_string(dirs) + " 个文件夹（" + fmt_size(total) + " → " +
          fmt_size(packed) + "）");
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace vx
