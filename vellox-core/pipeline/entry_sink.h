// Where a listing puts each entry it decodes. Normally into ArchiveInfo::entries; while an
// EntrySink is alive on the calling thread, straight to it instead, so a caller that writes each
// entry out as it comes (the C interface's listing answer) never holds a listing of millions of
// entries whole.
#pragma once

#include <functional>
#include <utility>

#include "model.h"

namespace vellox {

class EntrySink {
 public:
  // `take` answers whether the listing goes on: false stops it, as cancelled.
  explicit EntrySink(std::function<bool(Entry&&)> take);
  ~EntrySink();
  EntrySink(const EntrySink&) = delete;
  EntrySink& operator=(const EntrySink&) = delete;

  // True while a sink takes this thread's entries (a listing then reserves no room for them).
  static bool active();
  // False when the sink wants no more entries.
  static bool add(ArchiveInfo& info, Entry&& e);

 private:
  std::function<bool(Entry&&)> take_;
  EntrySink* outer_;
};

}  // namespace vellox
