// Sizes, times and terminal widths as vx shows them; sizes and times read like the application's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

// "0 B", "1023 B", "1.5 KB", "120 MB": binary units, one decimal below 100.
std::string fmt_size(uint64_t n);
// "yyyy-MM-dd HH:mm" in the local time zone; "—" for 0 (no time recorded).
std::string fmt_time(int64_t t);
// Columns a UTF-8 text takes on a terminal: East Asian wide characters take two.
size_t display_width(std::string_view s);
// The text cut to at most `width` columns, keeping its end (the file name) behind a leading "…".
std::string fit_left(std::string_view s, size_t width);
// The text padded with blanks on the left to `width` columns.
std::string pad_left(std::string_view s, size_t width);
std::string pad_right(std::string_view s, size_t width);
// A name as `ls` shows it on a terminal, so a hostile name cannot move the cursor, recolour or
// retitle the terminal, or forge lines: unchanged when it holds no control character (C0, DEL,
// C1), otherwise in shell quoting with the control characters escaped, e.g. 'a'$'\033''[31m'.
std::string terminal_safe(std::string_view s);

}  // namespace vx
