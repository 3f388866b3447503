/*
 * Wraps each libvellox C call: a request is serialised to JSON text and passed to the library, and
 * the returned buffer is copied into an Answer, freed with vx_free, then parsed without
 * exceptions. Answer's readers fall back to false, empty, 0 or a fixed message when the parsed
 * value is not an object or a member is missing or mistyped.
 */
#include "engine_client.h"

#include "vellox.h"

namespace vx {

bool Answer::ok() const {
  // A string "true" or the number 1 does not count; only a JSON boolean true makes the answer
  // successful.
  if (!json.is_object()) return false;
  auto it = json.find("ok");
  return it != json.end() && it->is_boolean() && it->get<bool>();
}

std::string Answer::code() const {
  if (!json.is_object()) return {};
  auto it = json.find("code");
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Answer::message() const {
  if (json.is_object()) {
    auto it = json.find("message");
    if (it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  return "未知错误";
}

// Only JSON unsigned integers count, so a negative number or a float such as 3.0 gives 0.
uint64_t Answer::count(const char* key) const {
  if (!json.is_object()) return 0;
  auto it = json.find(key);
  return it != json.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

std::vector<std::string> Answer::strings(const char* key) const {
  std::vector<std::string> out;
  if (!json.is_object()) return out;
  auto it = json.find(key);
  if (it == json.end() || !it->is_array()) return out;
  // Elements that are not strings are skipped, so ["a", 1, "b"] gives {"a", "b"}.
  for (const Json& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

Answer adopt_answer_unparsed(char* text) {
  Answer a;
  // A null buffer leaves text empty; the copy is taken before vx_free so the Answer never points
  // into the library's memory.
  if (text) {
    a.text = text;
    vx_free(text);
  }
  a.json = Json(Json::value_t::discarded);
  return a;
}

Answer adopt_answer(char* text) {
  Answer a = adopt_answer_unparsed(text);
  // A parse failure gives a discarded value rather than an exception, and the empty text left by a
  // null buffer is discarded too, so readable() is false.
  a.json = Json::parse(a.text, nullptr, /*allow_exceptions=*/false);
  return a;
}

bool serialise(const Json& request, std::string& out) {
  try {
    out = request.dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

namespace {
char* raw_call(char* (*fn)(const char*), const Json& request) {
  std::string text;
  // Callers check serialise() first; an unserialisable request here is a programming error,
  // and the engine answers an empty request with its own error rather than us guessing.
  serialise(request, text);
  return fn(text.c_str());
}
Answer with_request(char* (*fn)(const char*), const Json& request) { return adopt_answer(raw_call(fn, request)); }
}  // namespace

Answer call_probe(const std::string& path) { return adopt_answer(vx_probe(path.c_str())); }
Answer call_list(const Json& request) { return with_request(vx_list, request); }
char* call_list_raw(const Json& request) { return raw_call(vx_list, request); }
// The serialised text lives until this function returns, so it covers the whole vx_list_each call
// during which batches are handed to on_entries.
char* call_list_each_raw(const Json& request, int (*on_entries)(const char*, void*), void* context) {
  std::string text;
  serialise(request, text);
  return vx_list_each(text.c_str(), on_entries, context);
}
void free_answer(char* text) { vx_free(text); }
Answer call_test(const Json& request) { return with_request(vx_test, request); }
Answer call_extract(const Json& request) { return with_request(vx_extract, request); }
Answer call_create(const Json& request) { return with_request(vx_create, request); }
Answer call_update(const Json& request) { return with_request(vx_update, request); }
Answer call_progress() { return adopt_answer(vx_progress()); }
void call_cancel() { vx_cancel(); }

}  // namespace vx
