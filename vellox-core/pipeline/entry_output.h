// Where an entry's bytes go: a file being written, bytes held for a worker, or a check that
// keeps nothing. Sparse formats leave holes with skip().
#pragma once

#include <cstdint>

#include "util.h"

namespace vellox {

class EntryOutput : public ByteWriter {
 public:
  // The next n bytes are zeros the format did not store.
  virtual Status skip(uint64_t n) = 0;
};

}  // namespace vellox
