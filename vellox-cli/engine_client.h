// vx talks to the engine only through libvellox's C functions, the way the application does:
// requests are JSON texts, every answer is copied, handed back to vx_free, and parsed.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vx {

using Json = nlohmann::json;

struct Answer {
  std::string text;  // the engine's text, unchanged (what --json prints)
  Json json;         // parsed; discarded() when the text is not JSON

  // Read leniently like every other caller: success is exactly "ok" being true.
  bool ok() const;
  std::string code() const;     // "" when absent
  std::string message() const;  // "未知错误" when absent or empty
  bool readable() const { return !json.is_discarded(); }
  uint64_t count(const char* key) const;  // 0 when absent or mistyped
  std::vector<std::string> strings(const char* key) const;
};

// Takes ownership of a text returned by the library: copies it, frees it, parses the copy.
Answer adopt_answer(char* text);
// The same without parsing, for answers the caller reads its own way (long listings).
Answer adopt_answer_unparsed(char* text);

Answer call_probe(const std::string& path);
Answer call_list(const Json& request);
char* call_list_raw(const Json& request);  // the library's buffer, for adopt_answer_unparsed or free_answer
// The listing handed to `on_entries` in batches while the archive is read (a JSON array text,
// valid during the call); the answer, without entries, as call_list_raw's.
char* call_list_each_raw(const Json& request, int (*on_entries)(const char* batch, void* context), void* context);
void free_answer(char* text);
Answer call_test(const Json& request);
Answer call_extract(const Json& request);
Answer call_create(const Json& request);
Answer call_update(const Json& request);
Answer call_progress();
void call_cancel();

// Serialises a request; false when a text in it is not valid UTF-8 (the C interface takes UTF-8 only).
bool serialise(const Json& request, std::string& out);

}  // namespace vx
