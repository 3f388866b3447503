/*
 * Formats values for the terminal: sizes in binary units, Unix times as a local date and minute,
 * and strings measured and padded by display columns rather than bytes. Widths come from decoding
 * UTF-8 one code point at a time, giving wide East Asian ranges and emoji two columns and control
 * characters none; fit_left and the pad functions build on display_width. terminal_safe rewrites
 * strings holding control characters into shell-style quoting, so no raw control byte reaches the
 * output.
 */
#include "text_format.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace vx {

// Byte counts below 1024 print exactly. Larger values are divided by 1024 until under 1024 or at
// PB, shown with one decimal below 100: 1536 gives "1.5 KB", 150000 gives "146 KB".
std::string fmt_size(uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
  double x = static_cast<double>(n) / 1024.0;
  size_t u = 0;
  while (x >= 1024.0 && u + 1 < std::size(units)) {
    x /= 1024.0;
    ++u;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, x < 100.0 ? "%.1f %s" : "%.0f %s", x, units[u]);
  return buf;
}

// Zero is taken as no time and shown as a dash, as is a time localtime_r cannot convert.
std::string fmt_time(int64_t t) {
  if (t == 0) return "—";
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (!localtime_r(&tt, &tm)) return "—";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

namespace {

// Decodes one code point; invalid bytes count as one narrow character each.
uint32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte alone fixes the length (110xxxxx two, 1110xxxx three, 11110xxx four);
  // continuation bytes are not checked. For C3 A9 the lead keeps 0x03 and the next byte adds 0x29,
  // giving U+00E9.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A stray lead byte, or a sequence cut off at the end, yields U+FFFD and advances one byte, so
  // callers' loops always progress.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Code points below 0x20 take no column; the listed CJK, Hangul, fullwidth and emoji ranges take
// two; everything else takes one.
int code_point_width(uint32_t cp) {
  if (cp < 0x20) return 0;
  bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
              (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
              (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
              (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
              (cp >= 0x20000 && cp <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

size_t display_width(std::string_view s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size();) w += code_point_width(next_code_point(s, i));
  return w;
}

// Keeps the end of the string, which for a path is the file name, behind a one-column ellipsis:
// "abcdefgh" at width 5 gives "…efgh". A wide character that would overflow the room stops the
// walk, so the result may be one column short.
std::string fit_left(std::string_view s, size_t width) {
  if (display_width(s) <= width) return std::string(s);
  if (width == 0) return {};
  // Walk the code points, then keep the longest tail that fits beside the ellipsis.
  std::vector<std::pair<size_t, int>> cps;  // start offset, width
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    cps.emplace_back(start, code_point_width(next_code_point(s, i)));
  }
  size_t room = width - 1, used = 0, k = cps.size();
  while (k > 0 && used + cps[k - 1].second <= room) used += cps[--k].second;
  return "…" + std::string(s.substr(k < cps.size() ? cps[k].first : s.size()));
}

// Neither pad truncates: text already wider than `width` comes back unchanged.
std::string pad_left(std::string_view s, size_t width) {
  size_t w = display_width(s);
  return (w < width ? std::string(width - w, ' ') : std::string()) + std::string(s);
}

std::string pad_right(std::string_view s, size_t width) {
  size_t w = display_width(s);
  return std::string(s) + (w < width ? std::string(width - w, ' ') : std::string());
}

}  // namespace vx

namespace vx {

namespace {

// The length of the control character (C0, DEL, or C1 as its two UTF-8 bytes) at `s[i]`; 0 for any other.
size_t control_at(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    unsigned char next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

// Uses the C escape letters where they exist, otherwise three octal digits: ESC becomes \033, and
// the C1 pair C2 85 becomes \302\205.
void append_escaped_byte(std::string& out, unsigned char c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      char oct[5] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                     static_cast<char>('0' + (c & 7)), '\0'};
      out += oct;
    }
  }
}

}  // namespace

// A string without control characters comes back untouched. Otherwise ordinary stretches and
// control runs alternate in shell-style quoting: "it's\n" becomes 'it'\''s'$'\n'.
std::string terminal_safe(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !control_at(s, i)) ++i;
  if (i == s.size()) return std::string(s);
  // Stretches of ordinary characters in '…' (a quote inside as '\''), control characters in $'…'.
  std::string out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = at;
    while (end < s.size() && !control_at(s, end)) ++end;
    if (end > at) {
      out += '\'';
      for (size_t k = at; k < end; ++k) {
        if (s[k] == '\'') out += "'\\''";
        else out += s[k];
      }
      out += '\'';
    }
    if (end == s.size()) break;
    out += "$'";
    while (end < s.size()) {
      size_t len = control_at(s, end);
      if (!len) break;
      for (size_t k = 0; k < len; ++k) append_escaped_byte(out, static_cast<unsigned char>(s[end + k]));
      end += len;
    }
    out += '\'';
    at = end;
  }
  return out;
}

}  // namespace vx
