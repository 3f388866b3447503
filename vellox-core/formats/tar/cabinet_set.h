// What a Microsoft cabinet's own header says of the set it belongs to. A cabinet set carries a
// file across cabinets by marking its folder as continued; libarchive reads one cabinet at a time
// and cannot join such a file's pieces, so those files get a clear answer of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/archive_source.h"
#include "model.h"

namespace vellox::tar {

class CabinetSet {
 public:
  // The set facts of the cabinet `source` holds; nothing when it is a cabinet standing alone or
  // its header cannot be read (then libarchive reports the damage as for any cabinet).
  static std::optional<CabinetSet> of(const ArchiveSource& source);

  // Why the file at `index` (in the cabinet's file table, as libarchive yields it) cannot be
  // read, naming the cabinet that holds its other piece; nothing for a file wholly inside.
  std::optional<Error> unreadable(uint64_t index, const std::string& shown_name) const;

 private:
  std::filesystem::path folder_;  // where the neighbouring cabinets are looked for
  std::string previous_, next_;   // as the header names them (empty when none)
  unsigned number_ = 0;           // this cabinet's place in the set, from 0
  std::vector<uint16_t> file_folders_;  // each file's folder number, continuation marks included
};

}  // namespace vellox::tar
