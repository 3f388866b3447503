// Placeholder: the foundation work fills this in.
#include "charset.h"

namespace vellox {
// Each function here returns its input bytes unchanged and ignores any charset or flag argument;
// score answers 0 and is_valid_utf8 answers true whatever the bytes.
std::string decode(std::string_view bytes, Charset) { return std::string(bytes); }
std::string auto_decode(std::string_view bytes) { return std::string(bytes); }
double score(std::string_view) { return 0; }
std::string decode_entry_name(std::string_view bytes, bool, Charset) { return std::string(bytes); }
std::string encode_name(std::string_view name, Charset) { return std::string(name); }
bool is_valid_utf8(std::string_view) { return true; }
std::string utf8_lossy(std::string_view bytes) { return std::string(bytes); }
}  // namespace vellox
