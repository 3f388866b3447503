#include "pipeline/entry_choice.h"

namespace vellox {

EntryChoice::EntryChoice(const std::optional<std::vector<uint64_t>>& indexes, const EntryNames& names)
    : for_cursor_(Selection::all()), exclude_(names.exclude) {
  if (indexes) indexes_.emplace(indexes);
  for (const std::string& p : names.patterns) patterns_.push_back({p, PathPatterns({p}), false});
  // An entry chosen by name may lie anywhere, so only indexes alone narrow what the cursor reads.
  if (indexes_ && patterns_.empty()) for_cursor_ = *indexes_;
}

bool EntryChoice::holds(uint64_t index, std::string_view path) {
  bool chosen = patterns_.empty() ? !indexes_ || indexes_->holds(index) : indexes_ && indexes_->holds(index);
  // Every pattern is tried, so each that names this entry counts as having chosen something.
  for (Named& n : patterns_)
    if (n.pattern.empty() || n.pattern.holds(path)) chosen = n.met = true;
  return chosen && !(!exclude_.empty() && exclude_.holds(path));
}

Status EntryChoice::unmet(uint64_t count) const {
  if (indexes_ && indexes_->reaches_past(count)) return Error::corrupt("压缩包中没有指定的条目");
  for (const Named& n : patterns_)
    if (!n.met) return Error::no_match(n.given);
  return {};
}

}  // namespace vellox
