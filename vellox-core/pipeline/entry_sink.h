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
  explicit EntrySink(std::function<void(Entry&&)> take);
  ~EntrySink();
  EntrySink(const EntrySink&) = delete;
  EntrySink& operator=(const EntrySink&) = delete;

  // True while a sink takes this thread's entries (a listing then reserves no room for them).
  static bool active();
  static void add(ArchiveInfo& info, Entry&& e);

 private:
  std::function<void(Entry&&)> take_;
  EntrySink* outer_;
};

}  // namespace vellox
