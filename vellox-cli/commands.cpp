#include "commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "engine_client.h"
#include "exit_status.h"
#include "listing.h"
#include "password.h"
#include "progress_watch.h"

namespace vx {
namespace {

// Where answers for the user go: standard output, unless the archive itself is written there.
FILE* out_stream = stdout;

void print_out(const std::string& line) { std::fprintf(out_stream, "%s\n", line.c_str()); }
void print_err(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The C interface takes UTF-8 only; a path that is not cannot be sent, so say so up front.
bool check_request(const Json& request) {
  std::string text;
  if (serialise(request, text)) return true;
  print_err("路径不是有效的 UTF-8，无法交给引擎");
  return false;
}

// The exit status of a finished answer: success (with or without warnings) or its code word's.
int status_of(const Answer& a) {
  if (a.ok()) return a.strings("warnings").empty() ? kSuccess : kWarnings;
  if (!a.readable()) return kUnreadable;
  return exit_status_for(a.code());
}

// Prints a failed answer for a person: the operation's title, then the engine's message unchanged.
int report_failure(const Options& o, const Answer& a, const std::string& title) {
  if (!o.json) print_err(title + "：" + a.message());
  return status_of(a);
}

using Attempt = std::function<Answer(const std::optional<std::string>& password)>;

// Runs `attempt` with the first password there is, then asks on the terminal while the engine
// answers that it needs one or that it was wrong, three times at most. `early` is set to an exit
// status when vx gives up before asking the engine (Ctrl-C at the first prompt, -p without a terminal).
Answer with_password(const Options& o, const Attempt& attempt, int& early) {
  std::optional<std::string> password;
  PasswordPrompt first = initial_password(o, /*confirm=*/false);
  if (first.result == PromptResult::interrupted || (o.ask_password && first.result != PromptResult::entered)) {
    early = first.result == PromptResult::interrupted ? exit_status_for("cancelled") : int(kUsage);
    return {};
  }
  if (first.result == PromptResult::entered) password = first.password;
  Answer a = attempt(password);
  for (int tries = 0; tries < 3 && can_prompt(o); ++tries) {
    std::string code = a.code();
    if (code != "password_required" && code != "wrong_password") break;
    PasswordPrompt p = prompt_password(code == "wrong_password" ? "密码不正确，请重新输入压缩包密码" : "该压缩包需要密码");
    if (p.result != PromptResult::entered) break;
    a = attempt(p.password);
  }
  return a;
}

Json open_request(const Options& o, const std::optional<std::string>& password) {
  Json r = {{"path", o.archive}};
  if (password) r["password"] = *password;
  if (o.charset) r["charset"] = *o.charset;
  return r;
}

// An archive read from standard input comes down a pipe or from a file, never from the keyboard.
bool archive_from_terminal(const Options& o) {
  if (o.archive != "-" || !isatty(STDIN_FILENO)) return false;
  print_err("不从终端读取压缩包：请用管道或重定向把压缩包送到标准输入");
  return true;
}

// The entries the command line names, as the engine's request takes them: indexes, paths and
// patterns (which the engine resolves against the names it decodes), and exclusions.
void choose(const Options& o, const std::vector<Options::Chosen>& chosen, Json& r) {
  Json indexes = Json::array(), patterns = Json::array();
  for (const Options::Chosen& c : chosen) {
    if (c.index) indexes.push_back(*c.index);
    else patterns.push_back(c.pattern);
  }
  if (!indexes.empty()) r["entries"] = indexes;
  if (!patterns.empty()) r["patterns"] = patterns;
  if (!o.exclude.empty()) r["exclude"] = o.exclude;
}

// The engine's call with the watcher thread around it: progress bar and Ctrl-C.
Answer watched(const Options& o, const std::function<Answer()>& call) {
  ProgressWatch watch(!o.quiet && !o.json && isatty(STDERR_FILENO));
  Answer a = call();
  watch.stop();
  return a;
}

void print_warnings(const Answer& a) {
  for (const std::string& w : a.strings("warnings")) print_err(w);
}

std::string with_warning_count(std::string line, const Answer& a) {
  size_t warnings = a.strings("warnings").size();
  if (warnings) line += " · " + std::to_string(warnings) + " 项告警";
  return line;
}

// What every extraction answer shows first: the answer itself under --json; a cancellation or
// failure in words (its exit status returned); otherwise the warnings, leaving the summary to
// the caller.
std::optional<int> report_extract_answer(const Options& o, const Answer& a, const char* cancelled,
                                         const char* failed) {
  if (o.json) print_out(a.text);
  if (!a.ok()) {
    if (a.code() != "cancelled") return report_failure(o, a, failed);
    if (!o.json) print_err(cancelled);
    return status_of(a);
  }
  if (!o.json) print_warnings(a);
  return std::nullopt;
}

}  // namespace

int run_probe(const Options& o) {
  Answer a = call_probe(o.archive);
  if (o.json) print_out(a.text);
  if (!a.json.is_object() || !a.json.contains("format")) {
    if (!o.json) print_err("无法读取引擎的回答");
    return kUnreadable;
  }
  auto archive = a.json.find("is_archive");
  auto format = a.json.find("format");
  bool is_archive = archive != a.json.end() && archive->is_boolean() && archive->get<bool>();
  if (!o.json) print_out(format->is_string() ? format->get<std::string>() : "unknown");
  return is_archive ? kSuccess : exit_status_for("unsupported");
}

int run_list(const Options& o) {
  if (archive_from_terminal(o)) return kUsage;
  auto request = [&](const std::optional<std::string>& password) {
    Json r = open_request(o, password);
    choose(o, o.chosen, r);
    return r;
  };
  if (!check_request(request(std::nullopt))) return kUsage;
  int early = -1;
  // Rows are printed as the engine hands over their entries; an archive damaged partway shows
  // the rows before the damage, then the error.
  ListingPrinter printer;
  ListingPrinter* rows = o.json ? nullptr : &printer;
  Answer a = with_password(
      o,
      [&](const auto& pw) {
        // Read where the library wrote it; the text is copied only when it is shown or reported.
        Answer listed;
        // The table is printed while the archive is read; --json prints the whole answer.
        auto on_entries = [](const char* batch, void* printer) {
          auto& rows = *static_cast<ListingPrinter*>(printer);
          if (!scan_entry_batch(batch, rows)) return 1;
          rows.flush();
          return 0;
        };
        char* raw = rows ? call_list_each_raw(request(pw), on_entries, rows) : call_list_raw(request(pw));
        if (!raw) return adopt_answer_unparsed(nullptr);
        listed.json = scan_list_answer(raw, std::strlen(raw), rows);
        if (o.json || !listed.ok()) listed.text = raw;
        free_answer(raw);
        return listed;
      },
      early);
  if (early >= 0) return early;
  if (o.json) print_out(a.text);
  if (!a.ok()) return report_failure(o, a, "无法打开压缩包");
  if (rows) rows->finish(a.json);
  return kSuccess;
}

int run_test(const Options& o) {
  if (archive_from_terminal(o)) return kUsage;
  auto request = [&](const std::optional<std::string>& password) {
    Json r = open_request(o, password);
    choose(o, o.chosen, r);
    return r;
  };
  if (!check_request(request(std::nullopt))) return kUsage;
  int early = -1;
  Answer a = with_password(o, [&](const auto& pw) { return call_test(request(pw)); }, early);
  if (early >= 0) return early;
  if (o.json) print_out(a.text);
  if (!a.ok()) return report_failure(o, a, "校验未通过");
  if (!o.json) {
    print_warnings(a);
    std::string files = std::to_string(a.count("files"));
    size_t warnings = a.strings("warnings").size();
    print_out(warnings ? "校验完成 · " + files + " 个文件 · " + std::to_string(warnings) + " 项告警"
                       : "校验通过 · " + files + " 个文件完好");
  }
  return status_of(a);
}

int run_extract(const Options& o) {
  if (archive_from_terminal(o)) return kUsage;
  auto request = [&](const std::optional<std::string>& password) {
    Json r = open_request(o, password);
    r["dest"] = o.output_dir;
    choose(o, o.chosen, r);
    if (o.overwrite) r["overwrite"] = *o.overwrite;
    return r;
  };
  if (!check_request(request(std::nullopt))) return kUsage;
  int early = -1;
  Answer a = with_password(
      o, [&](const auto& pw) { return watched(o, [&] { return call_extract(request(pw)); }); }, early);
  if (early >= 0) return early;
  if (auto failed = report_extract_answer(o, a, "已取消解压", "解压失败")) return *failed;
  if (!o.json) {
    print_out(with_warning_count("解压完成 · " + std::to_string(a.count("files")) + " 个文件", a));
  }
  return status_of(a);
}

int run_cat(const Options& o) {
  if (archive_from_terminal(o)) return kUsage;
  // The entries' bytes are the only thing on standard output.
  out_stream = stderr;
  // One extraction per entry keeps the order given; a pipe can be read only once, so there all
  // entries come in one pass, in the archive's order.
  std::vector<std::vector<Options::Chosen>> runs;
  if (o.archive == "-") runs.push_back(o.chosen);
  else
    for (const Options::Chosen& c : o.chosen) runs.push_back({c});
  auto request = [&](const std::vector<Options::Chosen>& run, const std::optional<std::string>& password) {
    Json r = open_request(o, password);
    r["to"] = "stdout";
    choose(o, run, r);
    return r;
  };
  if (!check_request(request(o.chosen, std::nullopt))) return kUsage;
  int status = kSuccess;
  for (const auto& run : runs) {
    int early = -1;
    std::fflush(stdout);
    Answer a = with_password(
        o, [&](const auto& pw) { return watched(o, [&] { return call_extract(request(run, pw)); }); }, early);
    if (early >= 0) return early;
    if (auto failed = report_extract_answer(o, a, "已取消", "输出失败")) return *failed;
    if (status_of(a) != kSuccess) status = status_of(a);
  }
  return status;
}

int run_create(const Options& o) {
  std::string error;
  auto format = create_format(o.archive, o.format, error);
  if (!format) {
    print_err(error);
    return kUsage;
  }
  // The archive itself goes to standard output: everything vx says goes to standard error.
  const bool piped = o.archive == "-";
  if (piped && isatty(STDOUT_FILENO)) {
    print_err("不把压缩包写到终端：请把标准输出重定向到文件或管道");
    return kUsage;
  }
  if (piped) out_stream = stderr;
  Json request = {{"dest", o.archive}, {"sources", o.sources}, {"format", *format}};
  if (!o.exclude.empty()) request["exclude"] = o.exclude;
  if (o.level) request["level"] = *o.level;
  if (o.volume) request["volume"] = *o.volume;
  if (o.plain_names) request["encrypt_names"] = false;
  if (o.charset) request["charset"] = *o.charset;
  if (!check_request(request)) return kUsage;

  PasswordPrompt pw = initial_password(o, /*confirm=*/true);
  if (pw.result == PromptResult::interrupted) return exit_status_for("cancelled");
  if (o.ask_password && pw.result != PromptResult::entered) {
    print_err("未输入密码");
    return kUsage;
  }
  if (pw.result == PromptResult::entered) request["password"] = pw.password;

  Answer a = watched(o, [&] { return call_create(request); });
  if (o.json) print_out(a.text);
  if (!a.ok()) {
    if (a.code() == "cancelled") {
      if (!o.json) print_err("已取消压缩");
      return status_of(a);
    }
    return report_failure(o, a, "压缩失败");
  }
  if (!o.json) {
    print_warnings(a);
    print_out("压缩完成 · " + std::to_string(a.count("files")) + " 个文件 → " + last_component(o.archive));
    std::vector<std::string> outputs = a.strings("outputs");
    if (outputs.size() > 1)
      for (const std::string& path : outputs) print_out("  " + path);
  }
  return status_of(a);
}

namespace {

// An answer of vx's own, shaped like the engine's failures, for an entry the listing lacks.
Answer missing_entry(const std::string& target) {
  Answer a;
  a.json = {{"ok", false}, {"code", "other"}, {"message", "压缩包中没有这个条目：" + target}};
  a.text = a.json.dump();
  return a;
}

// The listed entries a command-line operand names: the entry at that path (a trailing "/"
// allowed), else everything inside a folder of that path that has no entry of its own, else,
// for digits only, the entry of that index.
std::vector<const Json*> find_entries(const Json& entries, const std::string& target) {
  std::string path = target;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::vector<const Json*> found;
  for (const Json& e : entries)
    if (e.value("path", "") == path) return {&e};
  for (const Json& e : entries)
    if (e.value("path", "").rfind(path + "/", 0) == 0) found.push_back(&e);
  if (!found.empty()) return found;
  bool digits = !target.empty() && target.size() < 20 && target.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    uint64_t index = std::stoull(target);
    for (const Json& e : entries)
      if (e.contains("index") && e["index"] == index) return {&e};
  }
  return {};
}

// Formats no edit applies to: the engine's refusal says why, so the request goes straight to it.
bool read_only_format(const std::string& archive) {
  Answer probed = call_probe(archive);
  std::string format = probed.json.is_object() ? probed.json.value("format", "") : "";
  return format == "rar" || format == "gz" || format == "bz2" || format == "xz" || format == "zst";
}

}  // namespace

int run_update(const Options& o) {
  const char* title = o.command == Command::add ? "添加失败" : o.command == Command::remove ? "删除失败" : "重命名失败";
  std::string renamed_to;
  auto attempt = [&](const std::optional<std::string>& password) -> Answer {
    Json request = open_request(o, password);
    if (o.level) request["level"] = *o.level;
    if (o.command == Command::add) {
      Json add = Json::array();
      for (const std::string& source : o.sources) add.push_back({{"source", source}, {"folder", o.to_folder}});
      request["add"] = add;
      if (!o.exclude.empty()) request["exclude"] = o.exclude;
      if (o.overwrite) request["overwrite"] = *o.overwrite;
    } else {
      Answer listed = call_list(open_request(o, password));
      if (!listed.ok() && !read_only_format(o.archive)) return listed;
      const Json& entries = listed.ok() ? listed.json["entries"] : Json::array();
      Json indices = Json::array(), renames = Json::array();
      for (const std::string& target : o.targets) {
        auto found = find_entries(entries, target);
        if (found.empty() && listed.ok()) return missing_entry(target);
        for (const Json* e : found) {
          indices.push_back((*e)["index"]);
          if (o.command != Command::rename) continue;
          // A bare name keeps the entry in its folder; a name with "/" is the whole new path. A
          // folder without an entry of its own moves by moving everything inside it.
          std::string path = target;
          while (path.size() > 1 && path.back() == '/') path.pop_back();
          size_t slash = path.rfind('/');
          renamed_to = o.new_name.find('/') != std::string::npos || slash == std::string::npos
                           ? o.new_name
                           : path.substr(0, slash + 1) + o.new_name;
          std::string own = (*e)["path"].get<std::string>();
          renames.push_back({{"index", (*e)["index"]}, {"name", renamed_to + own.substr(path.size())}});
        }
      }
      if (o.command == Command::remove) request["delete"] = indices;
      else request["rename"] = renames;
    }
    std::string text;
    if (!serialise(request, text)) {
      Answer a;
      a.json = {{"ok", false}, {"code", "other"}, {"message", "路径不是有效的 UTF-8，无法交给引擎"}};
      a.text = a.json.dump();
      return a;
    }
    return watched(o, [&] { return call_update(request); });
  };
  int early = -1;
  Answer a = with_password(o, attempt, early);
  if (early >= 0) return early;
  if (o.json) print_out(a.text);
  if (!a.ok()) {
    if (a.code() == "cancelled") {
      if (!o.json) print_err("已取消，压缩包未改动");
      return status_of(a);
    }
    return report_failure(o, a, title);
  }
  if (!o.json) {
    print_warnings(a);
    std::string archive = last_component(o.archive);
    if (o.command == Command::add)
      print_out(with_warning_count("添加完成 · " + std::to_string(a.count("files")) + " 个文件 → " + archive, a));
    else if (o.command == Command::remove)
      print_out(with_warning_count("删除完成 · " + std::to_string(o.targets.size()) + " 项 · " + archive, a));
    else
      print_out(with_warning_count("重命名完成 · " + o.targets[0] + " → " + renamed_to, a));
  }
  return status_of(a);
}

}  // namespace vx
