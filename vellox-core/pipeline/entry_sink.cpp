/*
 * Sinks nest per thread: each constructor becomes current, each destructor restores the sink it
 * displaced, so they must end in reverse order.
 */
#include "pipeline/entry_sink.h"

namespace vellox {

namespace {
thread_local EntrySink* current = nullptr;
}

EntrySink::EntrySink(std::function<bool(Entry&&)> take) : take_(std::move(take)), outer_(current) { current = this; }

EntrySink::~EntrySink() { current = outer_; }

bool EntrySink::active() { return current != nullptr; }

bool EntrySink::add(ArchiveInfo& info, Entry&& e) {
  // Only the innermost live sink receives the entry; without one, it joins the listing.
  if (current) return current->take_(std::move(e));
  info.entries.push_back(std::move(e));
  return true;
}

}  // namespace vellox
