// Which entries an operation is about, as the caller named them: indexes as listed, shell-style
// patterns of paths and patterns left out (model.h, EntryNames). Indexes alone are handed to the
// cursor, which may then stop early; names are only known once the cursor has decoded them, so
// with patterns the cursor walks every entry and each is judged here by its path. Shared by the
// listing, testing and extraction of every format, so the window and vx choose alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "pipeline/selection.h"
#include "text/name_pattern.h"

namespace vellox {

class EntryChoice {
 public:
  EntryChoice(const std::optional<std::vector<uint64_t>>& indexes, const EntryNames& names);
  static EntryChoice of(const OpenOptions& o) { return EntryChoice(o.entries, o.names); }
  static EntryChoice of(const ExtractOptions& o) { return EntryChoice(o.entries, o.names); }

  // What the cursor is asked for.
  const Selection& cursor_selection() const { return for_cursor_; }
  // Whether paths decide as well as indexes (the cursor's totals then do not apply).
  bool by_name() const { return !patterns_.empty() || !exclude_.empty(); }
  // Whether the entry of `index` at `path` (its listing form) is chosen; notes which patterns
  // have chosen something.
  bool holds(uint64_t index, std::string_view path);
  // After a walk over all `count` entries: an index past the end, or the first pattern that
  // chose nothing.
  Status unmet(uint64_t count) const;

 private:
  struct Named {
    std::string given;
    PathPatterns pattern;
    bool met = false;
  };
  std::optional<Selection> indexes_;
  Selection for_cursor_;
  std::vector<Named> patterns_;
  PathPatterns exclude_;
};

}  // namespace vellox
