// Shell-style patterns over the "/"-separated paths of archive entries and collected sources, as
// people write them for tar, 7z and unzip: `*` and `?` stay within one name, `**` spans folders,
// `[abc]`, `[a-z]` and `[!abc]` (or `[^abc]`) choose one character. A `[` without its `]` is
// an ordinary character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellox {

// Whether `pattern` matches the whole of `path`.
bool pattern_matches(std::string_view pattern, std::string_view path);

// A set of patterns that name paths and what lies below them. A pattern without "/" is tried
// against every name along a path ("*.o" matches "src/a.o", "build" matches "build/x/y"); one
// with "/" against the path and each folder it lies in ("src/gen/**" and "src/gen" both hold
// "src/gen/a.c"). A leading "./" or "/" and a trailing "/" are not part of the pattern.
class PathPatterns {
 public:
  PathPatterns() = default;
  explicit PathPatterns(const std::vector<std::string>& patterns);
  bool empty() const { return patterns_.empty(); }
  // Whether any pattern names `path` itself or a folder it lies in.
  bool holds(std::string_view path) const;

 private:
  std::vector<std::string> patterns_;
};

}  // namespace vellox
