// The C interface: each call reads one JSON request, runs one engine operation and answers one
// JSON text. vx_extract, vx_create and vx_update also share the process-wide progress snapshot and cancel
// flag with vx_progress and vx_cancel. No C++ exception leaves these functions.
#include "lib.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>

#include "pipeline/entry_sink.h"
#include "pipeline/paths.h"
#include "listing_json.h"

#include "text/charset.h"
#include "engine.h"
#include "vellox.h"

namespace vellox::ffi {

namespace {

using json = nlohmann::json;

// ---- the engine behind the C functions ----

EngineOps g_ops = {&vellox::probe, &vellox::list, &vellox::test, &vellox::extract, &vellox::create, &vellox::update};

// ---- progress and cancellation ----

struct Snapshot {
  std::string current;
  uint64_t files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0;
  bool running = false;
};

// std::mutex cannot be left broken by a holder that failed: every holder only copies values, and
// an exception while holding it unlocks it on the way out. So the rules for a broken lock never apply.
struct ProgressState {
  std::mutex lock;
  Snapshot snapshot;
};

ProgressState& progress_state() {
  static ProgressState state;  // created on first use
  return state;
}

CancelFlag g_cancel{false};

void on_progress(Progress report) noexcept {
  try {
    auto& state = progress_state();
    std::lock_guard<std::mutex> hold(state.lock);
    Snapshot& s = state.snapshot;
    s.files_done = report.files_done;
    s.files_total = report.files_total;
    s.bytes_done = report.bytes_done;
    s.bytes_total = report.bytes_total;
    s.current = std::move(report.current);
  } catch (...) {
    // A report that cannot be stored is dropped; the operation goes on.
  }
}

// Lowers the cancel flag and marks the snapshot running on construction; marks it stopped on
// destruction, so the snapshot stops running whatever way the operation ends.
class RunningOperation {
 public:
  RunningOperation() {
    g_cancel.store(false, std::memory_order_relaxed);
    set([](Snapshot& s) { s = Snapshot{{}, 0, 0, 0, 0, true}; });
  }
  ~RunningOperation() {
    set([](Snapshot& s) { s.running = false; });
  }
  RunningOperation(const RunningOperation&) = delete;
  RunningOperation& operator=(const RunningOperation&) = delete;

 private:
  template <class F>
  static void set(F change) noexcept {
    try {
      auto& state = progress_state();
      std::lock_guard<std::mutex> hold(state.lock);
      change(state.snapshot);
    } catch (...) {
    }
  }
};

// ---- answer texts ----

// Answers for when even an error answer cannot be built (no memory left). vx_free recognises them.
char kNoMemoryShort[] = "{\"code\":\"other\",\"message\":\"内存不足\",\"ok\":false}";
char kNoMemoryLong[] = "{\"cancelled\":false,\"code\":\"other\",\"message\":\"内存不足\",\"ok\":false}";
char kNoMemoryProbe[] = "{\"format\":\"unknown\",\"is_archive\":false}";
char kNoMemoryProgress[] =
    "{\"bytes_done\":0,\"bytes_total\":0,\"current\":\"\",\"files_done\":0,\"files_total\":0,\"running\":false}";

bool is_static_answer(const char* p) {
  return p == kNoMemoryShort || p == kNoMemoryLong || p == kNoMemoryProbe || p == kNoMemoryProgress;
}

// A C string owned by the caller. JSON escapes U+0000, so the "{}" case is a safety net only.
char* to_cstr(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) text = "{}";
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

// Compact, keys in byte order (json's object is an ordered map), control characters escaped as
// \b \t \n \f \r or \u00xx, everything else raw UTF-8; stray invalid bytes become U+FFFD.
std::string dump(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }
char* answer(const json& object) { return to_cstr(dump(object)); }

json short_error(const Error& e) {
  json j{{"ok", false}, {"code", std::string(e.code())}, {"message", e.display()}};
  // An extraction or test that went past damaged entries: what it wrote or found sound.
  if (e.files()) j["files"] = *e.files();
  return j;
}

json long_error(const Error& e) {
  json j = short_error(e);
  j["cancelled"] = e.kind() == Error::Kind::cancelled;
  return j;
}

json bad_json(std::string message) { return json{{"ok", false}, {"code", "bad_json"}, {"message", std::move(message)}}; }

json summary_json(const Summary& s, bool with_outputs) {
  json j{{"ok", true}, {"files", s.files}, {"bytes", s.bytes}, {"warnings", s.warnings}};
  if (with_outputs) j["outputs"] = s.outputs;
  return j;
}

// Which error answer a function gives when something unexpected happens inside it.
enum class Shape { short_error, long_error, probe, progress };

template <class F>
char* guarded(Shape shape, F&& body) noexcept {
  try {
    auto fail = [&](std::string text) {
      Error e = Error::other(std::move(text));
      switch (shape) {
        case Shape::short_error: return answer(short_error(e));
        case Shape::long_error: return answer(long_error(e));
        case Shape::probe: return answer(json{{"format", "unknown"}, {"is_archive", false}});
        case Shape::progress: break;
      }
      return to_cstr(kNoMemoryProgress);
    };
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return fail("内存不足");
    } catch (const std::exception& ex) {
      return fail(utf8_lossy(ex.what()));
    } catch (...) {
      return fail("未知错误");
    }
  } catch (...) {
    switch (shape) {
      case Shape::short_error: return kNoMemoryShort;
      case Shape::long_error: return kNoMemoryLong;
      case Shape::probe: return kNoMemoryProbe;
      case Shape::progress: return kNoMemoryProgress;
    }
    return kNoMemoryShort;
  }
}

// ---- reading requests ----

// A text argument: a null pointer and invalid UTF-8 both read as the empty text.
std::string text_arg(const char* p) {
  if (!p) return {};
  std::string_view s(p);
  return is_valid_utf8(s) ? std::string(s) : std::string();
}

// A parsed request. Keys are looked up only in a top-level object, and a key whose value has the
// wrong type counts as absent (so null always means absent).
class Request {
 public:
  explicit Request(json root) : root_(std::move(root)) {}
  const json& root() const { return root_; }

  std::optional<std::string> string(const char* key) const {
    const json* v = member(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  std::optional<bool> boolean(const char* key) const {
    const json* v = member(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
  }
  // Only non-negative integers: -1, 1.5, 9.0 and 1e2 are absent.
  std::optional<uint64_t> integer(const char* key) const {
    const json* v = member(key);
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    return v->get<uint64_t>();
  }
  // Elements of the wrong type are dropped, the others keep their order.
  std::optional<std::vector<uint64_t>> integers(const char* key) const {
    const json* v = member(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<uint64_t> out;
    for (const json& e : *v)
      if (e.is_number_unsigned()) out.push_back(e.get<uint64_t>());
    return out;
  }
  // The object elements of an array, each read like a request of its own.
  std::vector<Request> records(const char* key) const {
    const json* v = member(key);
    std::vector<Request> out;
    if (!v || !v->is_array()) return out;
    for (const json& e : *v)
      if (e.is_object()) out.emplace_back(e);
    return out;
  }
  std::optional<std::vector<std::string>> strings(const char* key) const {
    const json* v = member(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const json& e : *v)
      if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
  }

 private:
  const json* member(const char* key) const {
    if (!root_.is_object()) return nullptr;
    auto it = root_.find(key);
    return it == root_.end() ? nullptr : &*it;
  }
  json root_;
};

// The request, or the bad-request answer built from the JSON reader's description of the fault.
std::variant<Request, json> parse_request(const char* text) {
  try {
    return Request(json::parse(text_arg(text)));
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 1: …": the bracketed
    // identifier means nothing to a reader of the message.
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
      auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return bad_json(std::string(what));
  }
}

// The entries chosen by path: "patterns" (a folder's path holds what is below it) and "exclude".
EntryNames entry_names(const Request& r) {
  return {r.strings("patterns").value_or(std::vector<std::string>{}),
          r.strings("exclude").value_or(std::vector<std::string>{})};
}

OpenOptions open_options(const Request& r) {
  OpenOptions o;
  o.password = r.string("password");
  o.charset = charset_of(r.string("charset").value_or(""));
  o.entries = r.integers("entries");
  o.names = entry_names(r);
  return o;
}

ExtractOptions extract_options(const Request& r) {
  ExtractOptions o;
  o.dest = r.string("dest").value_or("");
  o.entries = r.integers("entries");
  o.password = r.string("password");
  o.charset = charset_of(r.string("charset").value_or(""));
  o.overwrite = overwrite_of(r.string("overwrite").value_or(""));
  o.names = entry_names(r);
  // The entries' data to standard output, for a caller that pipes it on (vx cat).
  if (auto to = r.string("to"); to && *to == "stdout") o.data_fd = STDOUT_FILENO;
  return o;
}

CreateOptions create_options(const Request& r) {
  CreateOptions o;
  o.dest = r.string("dest").value_or("");
  o.sources = r.strings("sources").value_or(std::vector<std::string>{});
  auto format = r.string("format");
  o.format = format ? create_format_of(*format) : Format::zip;
  o.level = static_cast<uint8_t>(r.integer("level").value_or(5) & 0xFF);
  o.password = r.string("password");
  o.encrypt_names = r.boolean("encrypt_names").value_or(true);
  o.volume = r.integer("volume");
  auto charset = r.string("charset");
  o.charset = charset ? charset_of(*charset) : Charset::utf8;
  o.exclude = r.strings("exclude").value_or(std::vector<std::string>{});
  return o;
}

// An edit changes the user's archive in place, so its request is read strictly: a missing path, a
// key of the wrong type, a record without what it needs or a text holding a NUL (which would
// name another file than the one given) is a bad request, never a default.
class StrictReader {
 public:
  // The text under `key`; a fault when it is required and absent (or null), not a string, or holds a NUL.
  std::optional<json> text(const json& holder, const char* key, bool required, std::optional<std::string>& out) {
    auto it = holder.find(key);
    if (it == holder.end() || it->is_null()) {
      if (required) return bad_json(std::string("缺少字段 ") + key);
      return std::nullopt;
    }
    if (!it->is_string()) return bad_json(std::string("字段 ") + key + " 必须是字符串");
    std::string value = it->get<std::string>();
    if (value.find('\0') != std::string::npos) return bad_json(std::string("字段 ") + key + " 含有 NUL 字符");
    out = std::move(value);
    return std::nullopt;
  }
  // The non-negative integer under `key` (absent or null: nothing).
  std::optional<json> index(const json& holder, const char* key, bool required, std::optional<uint64_t>& out) {
    auto it = holder.find(key);
    if (it == holder.end() || it->is_null()) {
      if (required) return bad_json(std::string("缺少字段 ") + key);
      return std::nullopt;
    }
    if (!it->is_number_unsigned()) return bad_json(std::string("字段 ") + key + " 必须是非负整数");
    out = it->get<uint64_t>();
    return std::nullopt;
  }
  // The array under `key`, each element checked by `each` (absent or null: an empty array).
  template <class Each>
  std::optional<json> array(const json& holder, const char* key, Each&& each) {
    auto it = holder.find(key);
    if (it == holder.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) return bad_json(std::string("字段 ") + key + " 必须是数组");
    for (const json& element : *it)
      if (auto fault = each(element)) return fault;
    return std::nullopt;
  }
};

std::variant<UpdateOptions, json> update_options(const json& root) {
  if (!root.is_object()) return bad_json("请求必须是 JSON 对象");
  StrictReader read;
  UpdateOptions o;
  std::optional<std::string> path, charset;
  std::optional<uint64_t> level;
  if (auto fault = read.text(root, "path", true, path)) return *fault;
  o.path = *path;
  if (auto fault = read.text(root, "password", false, o.password)) return *fault;
  if (auto fault = read.text(root, "charset", false, charset)) return *fault;
  o.charset = charset_of(charset.value_or(""));
  if (auto fault = read.index(root, "level", false, level)) return *fault;
  o.level = static_cast<uint8_t>(level.value_or(5) & 0xFF);
  std::optional<std::string> overwrite;
  if (auto fault = read.text(root, "overwrite", false, overwrite)) return *fault;
  o.add_overwrite = overwrite_of(overwrite.value_or(""));
  auto fault = read.array(root, "add", [&](const json& a) -> std::optional<json> {
    if (!a.is_object()) return bad_json("字段 add 的每一项必须是对象");
    std::optional<std::string> source, folder;
    if (auto f = read.text(a, "source", true, source)) return f;
    if (auto f = read.text(a, "folder", false, folder)) return f;
    o.add.push_back({*source, folder.value_or("")});
    return std::nullopt;
  });
  if (!fault) fault = read.array(root, "exclude", [&](const json& e) -> std::optional<json> {
    if (!e.is_string()) return bad_json("字段 exclude 的每一项必须是字符串");
    o.exclude.push_back(e.get<std::string>());
    return std::nullopt;
  });
  if (!fault) fault = read.array(root, "delete", [&](const json& d) -> std::optional<json> {
    if (!d.is_number_unsigned()) return bad_json("字段 delete 的每一项必须是非负整数");
    o.remove.push_back(d.get<uint64_t>());
    return std::nullopt;
  });
  if (!fault) fault = read.array(root, "rename", [&](const json& n) -> std::optional<json> {
    if (!n.is_object()) return bad_json("字段 rename 的每一项必须是对象");
    std::optional<uint64_t> index;
    std::optional<std::string> name;
    if (auto f = read.index(n, "index", true, index)) return f;
    if (auto f = read.text(n, "name", true, name)) return f;
    o.rename.push_back({*index, *name});
    return std::nullopt;
  });
  if (fault) return *fault;
  return o;
}

// vx_list and vx_test share their request and their error shape.
template <class Answer>
char* open_request(const char* request, Answer&& run) {
  return guarded(Shape::short_error, [&]() -> char* {
    auto parsed = parse_request(request);
    if (auto* fault = std::get_if<json>(&parsed)) return answer(*fault);
    const Request& r = std::get<Request>(parsed);
    return run(std::filesystem::path(r.string("path").value_or("")), open_options(r), r);
  });
}

}  // namespace

void set_engine_ops(const EngineOps& ops) { g_ops = ops; }
EngineOps engine_ops() { return g_ops; }

Charset charset_of(std::string_view word) {
  if (word == "utf8" || word == "utf-8") return Charset::utf8;
  if (word == "gbk") return Charset::gbk;
  if (word == "sjis" || word == "shiftjis") return Charset::shiftjis;
  if (word == "big5") return Charset::big5;
  if (word == "cp437") return Charset::cp437;
  if (word == "ibm437") return Charset::ibm437;
  if (word == "cp866") return Charset::cp866;
  if (word == "windows-1251") return Charset::windows1251;
  if (word == "koi8r") return Charset::koi8r;
  if (word == "eucjp") return Charset::eucjp;
  if (word == "euckr") return Charset::euckr;
  return Charset::autodetect;
}

OverwritePolicy overwrite_of(std::string_view word) {
  if (word == "overwrite") return OverwritePolicy::overwrite;
  if (word == "skip") return OverwritePolicy::skip;
  if (word == "rename") return OverwritePolicy::rename;
  return OverwritePolicy::unspecified;
}

Format create_format_of(std::string_view word) {
  if (word == "zip") return Format::zip;
  if (word == "7z") return Format::sevenz;
  for (Format f : {Format::tar, Format::tar_gz, Format::tar_bz2, Format::tar_xz, Format::tar_zst, Format::tar_lz4,
                   Format::gz, Format::bz2, Format::xz, Format::zst, Format::lz4})
    if (word == format_word(f)) return f;
  return Format::unknown;
}

}  // namespace vellox::ffi

using namespace vellox;
using namespace vellox::ffi;

extern "C" {

char* vx_probe(const char* path) {
  return guarded(Shape::probe, [&]() -> char* {
    Format f = g_ops.probe(std::filesystem::path(text_arg(path)));
    return answer(json{{"format", std::string(format_word(f))}, {"is_archive", f != Format::unknown}});
  });
}

char* vx_list(const char* request) {
  return open_request(request, [](const std::filesystem::path& path, const OpenOptions& options, const Request& r) {
    // Each entry goes into the answer text as the engine decodes it.
    ListingText text(r.boolean("details").value_or(false));
    EntrySink sink([&](Entry&& e) {
      text.add(e);
      return true;
    });
    auto info = g_ops.list(path, options);
    return info ? text.finish(*info) : answer(short_error(info.error()));
  });
}

char* vx_list_each(const char* request, int (*on_entries)(const char* batch, void* context), void* context) {
  return open_request(request, [&](const std::filesystem::path& path, const OpenOptions& options, const Request& r) {
    const bool details = r.boolean("details").value_or(false);
    // Batches small enough that the first screen of a large archive shows at once, large enough
    // that the calls cost nothing next to decoding.
    constexpr size_t kBatch = 1000;
    constexpr auto kAtMostEvery = std::chrono::milliseconds(100);
    EntryBatch batch(details);
    auto last = std::chrono::steady_clock::now();
    // Whether the caller wants the listing to go on.
    auto hand_over = [&] {
      last = std::chrono::steady_clock::now();
      return !on_entries || on_entries(batch.take(), context) == 0;
    };
    EntrySink sink([&](Entry&& e) {
      batch.add(e);
      if (batch.size() < kBatch && std::chrono::steady_clock::now() - last < kAtMostEvery) return true;
      return hand_over();
    });
    auto info = g_ops.list(path, options);
    if (info && batch.size() > 0 && !hand_over()) info = Error::cancelled();
    if (!info) return answer(short_error(info.error()));
    ListingText text(details);
    return text.finish(*info);
  });
}

char* vx_test(const char* request) {
  return open_request(request, [](const std::filesystem::path& path, const OpenOptions& options, const Request&) {
    auto summary = g_ops.test(path, options);
    return answer(summary ? summary_json(*summary, false) : short_error(summary.error()));
  });
}

char* vx_extract(const char* request) {
  return guarded(Shape::long_error, [&]() -> char* {
    auto parsed = parse_request(request);
    if (auto* fault = std::get_if<json>(&parsed)) return answer(*fault);
    const Request& r = std::get<Request>(parsed);
    std::filesystem::path path(r.string("path").value_or(""));
    ExtractOptions options = extract_options(r);
    auto summary = [&] {
      RunningOperation running;
      return g_ops.extract(path, options, g_cancel, ProgressSink(on_progress));
    }();
    return answer(summary ? summary_json(*summary, false) : long_error(summary.error()));
  });
}

char* vx_extract_entry(const char* path, uint64_t index, const char* dest, const char* password,
                       const char* charset) {
  return guarded(Shape::short_error, [&]() -> char* {
    ExtractOptions options;
    options.dest = text_arg(dest);
    options.entries = std::vector<uint64_t>{index};
    std::string pw = text_arg(password);
    if (!pw.empty()) options.password = std::move(pw);
    options.charset = charset_of(text_arg(charset));
    options.overwrite = OverwritePolicy::rename;
    CancelFlag never{false};  // nothing can cancel a single-entry extraction
    auto summary = g_ops.extract(std::filesystem::path(text_arg(path)), options, never, [](Progress) {});
    return answer(summary ? json{{"ok", true}} : short_error(summary.error()));
  });
}

char* vx_create(const char* request) {
  return guarded(Shape::long_error, [&]() -> char* {
    auto parsed = parse_request(request);
    if (auto* fault = std::get_if<json>(&parsed)) return answer(*fault);
    CreateOptions options = create_options(std::get<Request>(parsed));
    auto summary = [&] {
      RunningOperation running;
      return g_ops.create(options, g_cancel, ProgressSink(on_progress));
    }();
    return answer(summary ? summary_json(*summary, true) : long_error(summary.error()));
  });
}

char* vx_update(const char* request) {
  return guarded(Shape::long_error, [&]() -> char* {
    auto parsed = parse_request(request);
    if (auto* fault = std::get_if<json>(&parsed)) return answer(*fault);
    auto read = update_options(std::get<Request>(parsed).root());
    if (auto* fault = std::get_if<json>(&read)) return answer(*fault);
    const UpdateOptions& options = std::get<UpdateOptions>(read);
    auto summary = [&] {
      RunningOperation running;
      return g_ops.update(options, g_cancel, ProgressSink(on_progress));
    }();
    return answer(summary ? summary_json(*summary, false) : long_error(summary.error()));
  });
}

char* vx_progress(void) {
  return guarded(Shape::progress, []() -> char* {
    Snapshot s;
    {
      auto& state = progress_state();
      std::lock_guard<std::mutex> hold(state.lock);
      s = state.snapshot;
    }
    return answer(json{{"bytes_done", s.bytes_done},
                       {"bytes_total", s.bytes_total},
                       {"current", std::move(s.current)},
                       {"files_done", s.files_done},
                       {"files_total", s.files_total},
                       {"running", s.running}});
  });
}

void vx_cancel(void) { g_cancel.store(true, std::memory_order_relaxed); }

char* vx_keep_both_name(const char* name, uint32_t number) {
  return guarded(Shape::short_error, [&]() -> char* {
    if (number < 1 || number > uint32_t(kKeepBothTries)) return answer(json{{"name", nullptr}});
    return answer(json{{"name", keep_both_name(std::filesystem::path(text_arg(name)), int(number))}});
  });
}

void vx_free(char* text) {
  if (text && !is_static_answer(text)) std::free(text);
}

}  // extern "C"
