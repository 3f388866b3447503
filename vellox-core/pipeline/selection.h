// Which entries an operation is about: all of them, or those whose indexes the caller gave. An
// index given twice is one entry, and entries are always visited in archive order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vellox {

class Selection {
 public:
  static Selection all() { return Selection(std::nullopt); }
  explicit Selection(const std::optional<std::vector<uint64_t>>& indexes) : all_(!indexes) {
    if (!indexes) return;
    chosen_ = *indexes;
    std::sort(chosen_.begin(), chosen_.end());
    chosen_.erase(std::unique(chosen_.begin(), chosen_.end()), chosen_.end());
  }

  bool holds(uint64_t index) const { return all_ || std::binary_search(chosen_.begin(), chosen_.end(), index); }
  // The first wanted index at or after `index`, or nothing when none is.
  std::optional<uint64_t> first_from(uint64_t index) const {
    if (all_) return index;
    auto at = std::lower_bound(chosen_.begin(), chosen_.end(), index);
    if (at == chosen_.end()) return std::nullopt;
    return *at;
  }
  bool nothing() const { return !all_ && chosen_.empty(); }
  // Whether an index given is past the end of an archive of `count` entries.
  bool reaches_past(uint64_t count) const { return !all_ && !chosen_.empty() && chosen_.back() >= count; }

 private:
  bool all_;
  std::vector<uint64_t> chosen_;
};

}  // namespace vellox
