// Extraction and testing go on past an entry whose own data is damaged, so one bad member costs
// only itself: the entry is skipped (the disk writer leaves nothing of it behind) and the
// operation ends in one corrupt error that names every damaged entry and carries the count of
// the files written (or found sound). Every other failure still ends the operation at once: a
// wrong password, a cancel, a limit, the disk.
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace vellox {

class DamagedEntries {
 public:
  // Nothing, after noting the entry `name` (as the listing shows it), when `e` is damage of that
  // entry alone; `e` itself otherwise.
  Status skip(const std::string& name, Error e);
  // `summary` when no entry was damaged; else the corrupt error naming each, with summary.files.
  Result<Summary> answer(Summary summary) const;

 private:
  std::vector<std::string> texts_;  // one per damaged entry, each naming it
};

}  // namespace vellox
