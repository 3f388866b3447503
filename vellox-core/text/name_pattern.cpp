#include "text/name_pattern.h"

namespace vellox {

namespace {

// Matches a bracket expression at the start of `pattern` against `c`; returns the length of the
// expression, or 0 when it is not one (no closing "]"), in which case "[" is literal.
size_t bracket(std::string_view pattern, char c, bool& matched) {
  size_t i = 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  size_t first = i;
  bool hit = false;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == ']' && i > first) {
      matched = (hit != negate) && c != '/';
      return i + 1;
    }
    char lo = pattern[i], hi = lo;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      i += 2;
    }
    auto u = static_cast<unsigned char>(c);
    if (static_cast<unsigned char>(lo) <= u && u <= static_cast<unsigned char>(hi)) hit = true;
  }
  return 0;
}

}  // namespace

// Iterative matching with one backtrack point per kind of star, so long names and many stars
// cost time linear in their product at worst, never exponential.
bool pattern_matches(std::string_view pattern, std::string_view path) {
  size_t p = 0, s = 0;
  // The last "*" (may not cross "/") and "**" (may) seen, and where their match would resume.
  size_t star_p = std::string_view::npos, star_s = 0;
  size_t globstar_p = std::string_view::npos, globstar_s = 0;
  bool globstar_folders = false;  // "**/": what it takes ends with a "/"
  while (s < path.size()) {
    if (p < pattern.size()) {
      char pc = pattern[p];
      if (pc == '*') {
        bool two = p + 1 < pattern.size() && pattern[p + 1] == '*';
        size_t after = p + (two ? 2 : 1);
        // "**/" also matches no folder at all.
        bool folders = two && after < pattern.size() && pattern[after] == '/';
        if (folders) ++after;
        if (two) {
          globstar_folders = folders;
          globstar_p = after;
          globstar_s = s;
          star_p = std::string_view::npos;
        } else {
          star_p = after;
          star_s = s;
        }
        p = after;
        continue;
      }
      if (pc == '?' && path[s] != '/') {
        ++p, ++s;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        if (size_t len = bracket(pattern.substr(p), path[s], matched)) {
          if (matched) {
            p += len, ++s;
            continue;
          }
        } else if (path[s] == '[') {
          ++p, ++s;
          continue;
        }
      } else if (pc != '?' && pc == path[s]) {
        ++p, ++s;
        continue;
      }
    }
    // A mismatch: let the latest star take one more character, if it may.
    if (star_p != std::string_view::npos && path[star_s] != '/') {
      p = star_p;
      s = ++star_s;
      continue;
    }
    if (globstar_p != std::string_view::npos) {
      star_p = std::string_view::npos;
      if (globstar_folders) {
        size_t slash = path.find('/', globstar_s);
        if (slash == std::string_view::npos) return false;
        globstar_s = slash;
      }
      p = globstar_p;
      s = ++globstar_s;
      continue;
    }
    return false;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

PathPatterns::PathPatterns(const std::vector<std::string>& patterns) {
  for (std::string_view p : patterns) {
    while (p.substr(0, 2) == "./") p.remove_prefix(2);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (!p.empty()) patterns_.emplace_back(p);
  }
}

bool PathPatterns::holds(std::string_view path) const {
  for (const std::string& pattern : patterns_) {
    const bool whole_paths = pattern.find('/') != std::string::npos;
    size_t start = 0;
    for (size_t end = 0; end <= path.size(); ++end) {
      if (end < path.size() && path[end] != '/') continue;
      // With "/", the path up to here (a folder holding the rest, or the path itself); without,
      // the one name that ends here.
      std::string_view candidate = whole_paths ? path.substr(0, end) : path.substr(start, end - start);
      if (pattern_matches(pattern, candidate)) return true;
      start = end + 1;
    }
  }
  return false;
}

}  // namespace vellox
