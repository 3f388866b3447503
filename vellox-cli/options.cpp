/*
 * Turns vx's argument list into an Options value and checks it before any engine call.
 * parse_options reads the command word first, then walks the remaining arguments once: it splits
 * --name=value and -oDIR, maps long aliases through canonical, rejects options the command does
 * not take through allowed, and validates each value against the fixed sets or the number parsers.
 * Operands are gathered in order, and only after the loop are they sorted into archive, sources,
 * targets or chosen entries, when the command's count rules are checked. create_format and
 * parse_volume_size are also called on their own, and help_text builds the usage text.
 */
#include "options.h"

#include <cstring>
#include <set>

#include "exit_status.h"

namespace vx {
namespace {

// Accepts only plain decimal digits, with no sign or spaces; leading zeros pass. More than 20
// characters is refused outright, since 2^64-1 has 20 digits. Overflow is caught after the fact:
// if v*10+d wrapped, dividing the result by 10 no longer gives v back. For example,
// v=1844674407370955161 followed by '6' wraps to 0.
bool parse_u64(const std::string& s, uint64_t& v) {
  if (s.empty() || s.size() > 20) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != v) return false;
    v = next;
  }
  return true;
}

// Matched exactly as typed, so case matters ("GBK" is refused). The set also holds spellings such
// as utf-8 and sjis that the error message does not offer.
const std::set<std::string> kCharsets = {"auto",  "utf8",   "utf-8", "gbk",   "sjis",        "shiftjis",
                                         "big5",  "cp437",  "ibm437", "cp866", "windows-1251",
                                         "koi8r", "eucjp",  "euckr"};
const std::set<std::string> kPolicies = {"overwrite", "skip", "rename"};
// Values --format accepts, compared exactly; they are the same names that kWrittenFormats shows
// the user.
const std::set<std::string> kFormats = {"zip", "7z",  "tar", "tar.gz", "tar.bz2", "tar.xz", "tar.zst",
                                        "tar.lz4", "gz", "bz2", "xz",  "zst",    "lz4"};

// Lowers ASCII only: bytes outside A to Z, including every byte of a multibyte UTF-8 character,
// pass through unchanged, so the suffix tests work on any name.
std::string lowercase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// True only when `s` is strictly longer than `tail`, so a name that is nothing but an extension,
// such as ".zip", matches no suffix and falls through to the zip default.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Which options each command takes, so a misplaced one is reported instead of ignored.
bool allowed(Command c, const std::string& opt) {
  // --json is taken by every command that reaches this check; --charset by all but probe.
  if (opt == "--json" || opt == "--charset") return c != Command::probe || opt == "--json";
  // Password sources apply to every command except probe.
  if (opt == "-p" || opt == "--password-stdin") return c != Command::probe;
  bool edits = c == Command::add || c == Command::remove || c == Command::rename;
  const bool reads = c == Command::list || c == Command::test || c == Command::extract || c == Command::cat;
  if (opt == "-q") return c == Command::extract || c == Command::cat || c == Command::create || edits;
  // --exclude filters entries when reading and source files when creating or adding; delete,
  // rename and probe do not take it.
  if (opt == "--exclude") return reads || c == Command::create || c == Command::add;
  if (opt == "--to") return c == Command::add;
  if (opt == "--level") return c == Command::create || c == Command::add;
  if (opt == "-o") return c == Command::extract;
  if (opt == "--overwrite") return c == Command::extract || c == Command::add;
  if (opt == "--format" || opt == "--level" || opt == "--volume" || opt == "--plain-names") return c == Command::create;
  // Any other option, including a misspelled one, ends here, so parse_options reports it as
  // unsupported for the command.
  return false;
}

// Maps the long spellings onto their short forms, so allowed, takes_value and the assignment chain
// each test one name; options without a short form pass through unchanged.
std::string canonical(const std::string& opt) {
  if (opt == "--output") return "-o";
  if (opt == "--ask-password") return "-p";
  if (opt == "--quiet") return "-q";
  return opt;
}

// Options listed here consume the next argument when no value was attached with = or -oDIR; every
// other option is a flag.
bool takes_value(const std::string& opt) {
  return opt == "-o" || opt == "--charset" || opt == "--overwrite" || opt == "--format" || opt == "--level" ||
         opt == "--volume" || opt == "--to" || opt == "--exclude";
}

}  // namespace

// Shown to the user in the --format error and by create_format when an extension names a read-only
// format.
const char* const kWrittenFormats = "zip、7z、tar、tar.gz、tar.bz2、tar.xz、tar.zst、tar.lz4、gz、bz2、xz、zst、lz4";

// An explicit --format wins without looking at `dest`, even when it is "-". Otherwise the
// lowercased name is matched against the writable suffixes, then the read-only ones, and anything
// else becomes zip: "Backup.TAR.GZ" gives tar.gz, "notes.rar" an error, "data" zip.
std::optional<std::string> create_format(const std::string& dest, const std::optional<std::string>& given,
                                         std::string& error) {
  if (given) return given;
  // Standard output has no extension to go by, so the format must be given explicitly.
  if (dest == "-") {
    error = std::string("写到标准输出时需要用 --format 指定格式（tar 系列或单个文件格式）");
    return std::nullopt;
  }
  std::string name = lowercase(dest);
  // Longest suffixes first: "x.tar.gz" is a tar.gz, "x.gz" one compressed file.
  static const std::pair<const char*, const char*> kWritten[] = {
      {".tar.gz", "tar.gz"},   {".tgz", "tar.gz"},   {".tar.bz2", "tar.bz2"}, {".tbz2", "tar.bz2"},
      {".tbz", "tar.bz2"},     {".tar.xz", "tar.xz"}, {".txz", "tar.xz"},     {".tar.zst", "tar.zst"},
      {".tzst", "tar.zst"},    {".tar.lz4", "tar.lz4"}, {".zip", "zip"},      {".7z", "7z"},
      {".tar", "tar"},         {".gz", "gz"},         {".bz2", "bz2"},        {".xz", "xz"},
      {".zst", "zst"},         {".lz4", "lz4"}};
  for (const auto& [suffix, format] : kWritten)
    if (ends_with(name, suffix)) return std::string(format);
  // Formats vx reads but never writes: writing a ZIP under such a name would mislead everyone.
  static const char* const kReadOnly[] = {".rar", ".tar.lzma", ".tlz", ".lzma", ".tar.z", ".taz", ".z",
                                          ".tar.lz", ".lz", ".iso", ".cab", ".lha", ".lzh", ".cpio",
                                          ".ar", ".deb", ".udeb", ".rpm", ".xar"};
  // Checked only after the writable list, so a name ending in a writable suffix never reaches this
  // refusal.
  for (const char* suffix : kReadOnly)
    if (ends_with(name, suffix)) {
      error = std::string("vx 不能写这种格式：") + dest + "（可写的格式：" + kWrittenFormats + "）";
      return std::nullopt;
    }
  return std::string("zip");
}

// Splits the text into a leading run of digits and a unit, the unit taken case-insensitively.
// "4GiB" gives n=4, unit "gib" and shift 30, so 4<<30 = 4294967296. "1.5G" fails because ".5g" is
// no unit, and "M" fails because the digit run is empty.
std::optional<uint64_t> parse_volume_size(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  uint64_t n = 0;
  if (!parse_u64(text.substr(0, digits), n)) return std::nullopt;
  std::string unit;
  for (char c : text.substr(digits)) unit += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  int shift = -1;
  if (unit.empty() || unit == "b") shift = 0;
  const char* prefixes = "kmgt";
  // Maps k, m, g and t to shifts of 10, 20, 30 and 40 bits; "kb" and "kib" both mean 1024, not
  // 1000.
  for (int k = 0; k < 4; ++k) {
    std::string p(1, prefixes[k]);
    if (unit == p || unit == p + "b" || unit == p + "ib") shift = 10 * (k + 1);
  }
  if (shift < 0) return std::nullopt;
  // Refuses a count whose shift would push bits past 64: UINT64_MAX >> 40 is 16777215, so
  // "16777216T" fails. A bare byte count needs no check, because parse_u64 already bounded it.
  if (shift && n > (UINT64_MAX >> shift)) return std::nullopt;
  uint64_t v = n << shift;
  // Zero, as in "0M", is refused like a malformed size.
  if (v == 0) return std::nullopt;
  return v;
}

// With no arguments, help is shown. The command word must come first; options and operands after
// it may mix in any order. A later value of the same option replaces an earlier one, except
// --exclude, which accumulates.
bool parse_options(int argc, char** argv, Options& out, std::string& error) {
  if (argc < 2) {
    out.command = Command::help;
    return true;
  }
  std::string word = argv[1];
  if (word == "-h" || word == "--help" || word == "help") {
    out.command = Command::help;
    return true;
  }
  if (word == "--version" || word == "-V") {
    out.command = Command::version;
    return true;
  }
  // Every command has a one- or two-letter alias except cat and probe; delete is stored as
  // Command::remove.
  if (word == "list" || word == "l") out.command = Command::list;
  else if (word == "test" || word == "t") out.command = Command::test;
  else if (word == "extract" || word == "x") out.command = Command::extract;
  else if (word == "cat") out.command = Command::cat;
  else if (word == "create" || word == "c") out.command = Command::create;
  else if (word == "probe") out.command = Command::probe;
  else if (word == "add" || word == "a") out.command = Command::add;
  else if (word == "delete" || word == "d") out.command = Command::remove;
  else if (word == "rename" || word == "rn") out.command = Command::rename;
  else {
    error = "未知的命令：" + word;
    return false;
  }

  std::vector<std::string> operands;
  bool options_done = false;
  size_t names_from = SIZE_MAX;  // operands from here on came after "--": names, never indexes
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // A bare "-" (standard input or output) and an empty string count as operands, as does every
    // argument once "--" has been seen.
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      // Records where names start in the operand list, so numeric operands from this point on stay
      // patterns.
      names_from = operands.size();
      continue;
    }
    // Help anywhere after the command wins at once, before later arguments are checked.
    if (arg == "-h" || arg == "--help") {
      out.command = Command::help;
      return true;
    }
    std::string value;
    bool has_value = false;
    // Only long options split on '='; the short -o takes its value glued on, as in -o/tmp/out.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] == 'o') {  // -oDIR
      value = arg.substr(2);
      arg = "-o";
      has_value = true;
    }
    // A password typed as an argument would show in the process list and the shell history.
    if (arg == "--password" || arg.rfind("--password=", 0) == 0 || (arg.rfind("-p", 0) == 0 && arg.size() > 2 && arg[2] != '-') ||
        (canonical(arg) == "-p" && has_value)) {
      // Caught forms: --password and --password=x, -p with letters glued on such as -psecret, and
      // --ask-password=x.
      error = "密码不能写在命令行上：请用环境变量 VX_PASSWORD、--password-stdin 或 -p 在终端输入";
      return false;
    }
    std::string opt = canonical(arg);
    // Runs after canonical, so "--quiet" is checked as "-q"; an unknown option fails here, with
    // the message naming what the user typed.
    if (!allowed(out.command, opt)) {
      error = "此命令不支持选项：" + arg;
      return false;
    }
    // The next argument is taken as the value even when it starts with '-', so "-o -x" extracts
    // into a folder named -x.
    if (takes_value(opt) && !has_value) {
      if (i + 1 >= argc) {
        error = "选项缺少参数：" + arg;
        return false;
      }
      value = argv[++i];
    } else if (!takes_value(opt) && has_value) {
      error = "选项不接受参数：" + arg;
      return false;
    }

    if (opt == "--json") out.json = true;
    else if (opt == "-q") out.quiet = true;
    else if (opt == "-p") out.ask_password = true;
    else if (opt == "--password-stdin") out.password_stdin = true;
    else if (opt == "-o") out.output_dir = value;
    else if (opt == "--to") out.to_folder = value;
    else if (opt == "--exclude") out.exclude.push_back(value);
    else if (opt == "--plain-names") out.plain_names = true;
    else if (opt == "--charset") {
      if (!kCharsets.count(value)) {
        error = "未知的文件名编码：" + value + "（可选 auto、utf8、gbk、shiftjis、big5、cp437、ibm437、cp866、windows-1251、koi8r、eucjp、euckr）";
        return false;
      }
      out.charset = value;
    } else if (opt == "--overwrite") {
      if (!kPolicies.count(value)) {
        error = "未知的重名策略：" + value + "（可选 overwrite、skip、rename）";
        return false;
      }
      out.overwrite = value;
    } else if (opt == "--format") {
      if (!kFormats.count(value)) {
        error = "不支持创建该格式：" + value + "（可选 " + kWrittenFormats + "）";
        return false;
      }
      out.format = value;
    } else if (opt == "--level") {
      uint64_t n = 0;
      // parse_u64 keeps out signs and fractions, so "-1" and "5.0" fail here as well as "10".
      if (!parse_u64(value, n) || n > 9) {
        error = "压缩级别应为 0 到 9：" + value;
        return false;
      }
      out.level = static_cast<unsigned>(n);
    } else if (opt == "--volume") {
      auto v = parse_volume_size(value);
      if (!v) {
        error = "无效的分卷大小：" + value + "（例如 100M、4G）";
        return false;
      }
      out.volume = v;
    }
  }

  // Checked after the loop, so the order in which the two flags came does not matter.
  if (out.ask_password && out.password_stdin) {
    error = "-p 与 --password-stdin 只能选一个";
    return false;
  }
  // Standard input can feed only one of the two. For create, the first operand is the destination,
  // where "-" means standard output, so no conflict arises.
  if (out.password_stdin && !operands.empty() && operands[0] == "-" && out.command != Command::create) {
    error = "压缩包从标准输入读取时不能再从标准输入读取密码";
    return false;
  }
  // Operand counts are checked per command only now, when all options are known. The first operand
  // is the archive, or the destination for create.
  switch (out.command) {
    case Command::probe:
      if (operands.size() != 1) {
        error = "需要且只需要一个压缩包路径";
        return false;
      }
      out.archive = operands[0];
      break;
    case Command::list:
    case Command::test:
    case Command::extract:
    case Command::cat:
      if (operands.empty()) {
        error = "缺少压缩包路径";
        return false;
      }
      if (out.command == Command::cat && operands.size() < 2) {
        error = "需要压缩包路径和至少一个条目";
        return false;
      }
      out.archive = operands[0];
      for (size_t k = 1; k < operands.size(); ++k) {
        uint64_t n = 0;
        // A bare number before any "--" is an index; anything else is a path or pattern. With "vx
        // cat a.zip 3 -- 3", the first 3 is index 3 and the second is the name "3".
        if (k < names_from && parse_u64(operands[k], n))
          out.chosen.push_back({n, {}});
        else
          out.chosen.push_back({std::nullopt, operands[k]});
      }
      break;
    case Command::create:
      if (operands.size() < 2) {
        error = "需要输出路径和至少一个源文件";
        return false;
      }
      out.archive = operands[0];
      out.sources.assign(operands.begin() + 1, operands.end());
      break;
    case Command::add:
      if (operands.size() < 2) {
        error = "需要压缩包路径和至少一个要添加的文件";
        return false;
      }
      out.archive = operands[0];
      out.sources.assign(operands.begin() + 1, operands.end());
      break;
    case Command::remove:
      if (operands.size() < 2) {
        error = "需要压缩包路径和至少一个要删除的条目";
        return false;
      }
      out.archive = operands[0];
      out.targets.assign(operands.begin() + 1, operands.end());
      break;
    case Command::rename:
      // Exactly archive, entry and new name; any more or fewer operands is a usage error.
      if (operands.size() != 3) {
        error = "需要压缩包路径、一个条目和新名称";
        return false;
      }
      out.archive = operands[0];
      out.targets = {operands[1]};
      out.new_name = operands[2];
      break;
    default:
      break;
  }
  return true;
}

// The usage text, followed by the description of exit statuses from exit_status_help.
std::string help_text() {
  std::string h =
      "用法：vx 命令 [选项] 参数…\n"
      "\n"
      "命令：\n"
      "  list ARCHIVE [条目…]            列出条目：大小、压缩后、修改时间、属性、路径，末尾为合计；\n"
      "                                  属性 D 文件夹、L 符号链接、RA 只读、A 普通文件，* 表示已加密\n"
      "  test ARCHIVE [条目…]            校验压缩包：读出并校验每个文件\n"
      "  extract ARCHIVE [条目…]         解压全部条目，或只解压给定的条目\n"
      "  cat ARCHIVE 条目…               按给出的顺序把条目的内容原样写到标准输出\n"
      "  create DEST SOURCE…             把文件和文件夹压缩为 DEST；DEST 为 - 时把 tar 系列或单文件\n"
      "                                  压缩流写到标准输出（需要 --format）\n"
      "  probe FILE                      识别文件格式（按内容与扩展名）\n"
      "  add ARCHIVE SOURCE…             把文件和文件夹添加到已有的压缩包（ZIP、7z、tar 系列）\n"
      "  delete ARCHIVE 条目…            删除条目（路径或 list --json 中的 index）；文件夹连同其内容\n"
      "  rename ARCHIVE 条目 新名称      重命名条目；新名称不含 / 时留在原文件夹，否则为完整路径\n"
      "\n"
      "选项：\n"
      "  --json                          原样输出引擎的 JSON 回答\n"
      "  --charset 编码                  文件名编码：auto、utf8、gbk、shiftjis、big5、cp437、\n"
      "                                  ibm437、cp866、windows-1251、koi8r、eucjp、euckr\n"
      "                                  （解压与列出默认 auto，压缩默认 utf8）\n"
      "  -o, --output 目录               extract：目标文件夹（默认当前文件夹，缺少的上级会被创建）\n"
      "  --overwrite 策略                extract：目标已存在时 overwrite（覆盖）、skip（跳过）、\n"
      "                                  rename（保留两者，默认）；\n"
      "                                  add：压缩包中已有同名文件时 overwrite（替换）、skip（跳过）、\n"
      "                                  rename（保留两者）；不给时不做任何修改，列出同名文件\n"
      "  --format 格式                   create：zip、7z、tar、tar.gz、tar.bz2、tar.xz、tar.zst、tar.lz4，\n"
      "                                  或单个文件的 gz、bz2、xz、zst、lz4（默认按 DEST 的扩展名，\n"
      "                                  否则 zip；只能读的格式的扩展名被拒绝）\n"
      "  --exclude 模式                  create、add：不收入匹配的文件和文件夹；list、test、extract、cat：\n"
      "                                  略过匹配的条目；可重复；* ? [...] 不跨越 /，** 跨越；\n"
      "                                  不含 / 的模式匹配任一层的名称\n"
      "  --level N                       create、add：压缩级别 0 到 9（默认 5）\n"
      "  --to 文件夹                     add：放到压缩包内的这个文件夹（默认顶层）\n"
      "  --volume 大小                   create：按此大小分卷，例如 100M、4G（1K = 1024 字节）\n"
      "  --plain-names                   create：7z 加密时不加密文件名（不用密码也能列出内容）\n"
      "  -p, --ask-password              先在终端输入密码（不回显）；create 时输入两次\n"
      "  --password-stdin                从标准输入的第一行读取密码\n"
      "  -q, --quiet                     不显示进度条\n"
      "  -h, --help                      显示本帮助\n"
      "\n"
      "条目（list、test、extract、cat）：路径或模式，* ? [...] 不跨越 /，** 跨越，不含 / 的模式匹配\n"
      "任一层的名称；文件夹的路径包括其中的一切。纯数字是序号（list --json 中的 index），-- 之后的都是\n"
      "名称。没有匹配任何条目的名称或模式是错误（退出状态 2）。\n"
      "ARCHIVE 为 - 时从标准输入读取 tar 系列压缩包或单个压缩文件（边读边处理）；ZIP、7z、RAR 需要文件。\n"
      "\n"
      "密码：环境变量 VX_PASSWORD、--password-stdin 或 -p；出于安全不接受写在命令行上的密码。\n"
      "引擎回答“需要密码”或“密码错误”且标准输入是终端时，vx 会提示输入密码（不回显），最多三次。\n"
      "\n"
      "在终端上解压、压缩和修改时显示进度条（百分比、当前条目、速度）。按 Ctrl-C 取消：vx 等引擎停下后\n"
      "退出，不会留下不完整的压缩包；修改被取消或失败时原压缩包保持不变。\n"
      "\n";
  h += exit_status_help();
  return h;
}

}  // namespace vx
