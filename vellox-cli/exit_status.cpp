/*
 * Maps engine error code words to process exit statuses through one fixed table, and renders that
 * table, plus the statuses tied to no code, as the help text's exit-status section.
 */
#include "exit_status.h"

#include <array>

namespace vx {
namespace {

struct Row {
  std::string_view code;
  int status;
  std::string_view meaning;
};

// Numbers follow the engine's order of error kinds; bad_json is the request layer's own code.
constexpr std::array<Row, 12> kRows{{
    {"io", 3, "读写文件失败"},
    {"unsupported", 4, "不支持的格式（probe：不是压缩包）"},
    {"corrupt", 5, "归档已损坏"},
    {"password_required", 6, "需要密码"},
    {"wrong_password", 7, "密码错误"},
    {"cancelled", 8, "已取消（Ctrl-C）"},
    {"unsafe_path", 9, "不安全的路径"},
    {"limit", 10, "超出限制"},
    {"other", 11, "其他错误"},
    {"bad_json", 12, "请求不是有效的 JSON"},
    {"exists", 14, "add：压缩包中已有同名文件（未给 --overwrite）"},
    {"no_match", 2, "给出的条目名称或模式没有匹配任何条目"},
}};

}  // namespace

// Linear scan of the twelve rows; an empty or unknown word gives kUnreadable (13).
int exit_status_for(std::string_view code) {
  for (const Row& r : kRows)
    if (r.code == code) return r.status;
  return kUnreadable;
}

std::string exit_status_help() {
  std::string out = "退出状态：\n";
  auto line = [&out](int status, std::string_view code, std::string_view meaning) {
    std::string n = std::to_string(status);
    // The status is right-aligned in three columns and the code padded to 18: status 3 with "io"
    // gives two spaces, "3", two spaces, "io" and then 16 spaces, while a code of 18 or more
    // characters gets a single space.
    out += "  " + std::string(3 - n.size(), ' ') + n + "  " + std::string(code);
    out += std::string(code.size() < 18 ? 18 - code.size() : 1, ' ');
    out += std::string(meaning) + "\n";
  };
  line(kSuccess, "", "成功");
  line(kWarnings, "", "完成，但有告警（跳过的条目、CRC 不匹配等）");
  line(kUsage, "", "命令行用法错误");
  for (const Row& r : kRows) line(r.status, r.code, r.meaning);
  line(kUnreadable, "", "无法读取引擎的回答");
  return out;
}

}  // namespace vx
