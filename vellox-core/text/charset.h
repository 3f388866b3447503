// Entry-name code pages: decoding raw names (chosen or guessed) and encoding names to store.
#pragma once

#include <string>
#include <string_view>

#include "model.h"

namespace vellox {

std::string decode(std::string_view bytes, Charset charset);
std::string auto_decode(std::string_view bytes);
double score(std::string_view utf8_text);
std::string decode_entry_name(std::string_view bytes, bool utf8, Charset charset);
std::string encode_name(std::string_view name, Charset charset);
// The word a code page has in requests and answers ("gbk", "koi8r", "windows-1252", …).
std::string_view charset_word(Charset charset);
bool has_high_byte(std::string_view bytes);

// IBM code page 437 (the original PC character set, ZIP's legacy name encoding), byte for byte.
std::string ibm437_to_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The Unicode scalar values of UTF-8 text, each invalid sequence one U+FFFD.
std::u32string utf8_scalars(std::string_view text);

}  // namespace vellox
