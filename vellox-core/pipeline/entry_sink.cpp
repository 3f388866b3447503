#include "pipeline/entry_sink.h"

namespace vellox {

namespace {
thread_local EntrySink* current = nullptr;
}

EntrySink::EntrySink(std::function<void(Entry&&)> take) : take_(std::move(take)), outer_(current) { current = this; }

EntrySink::~EntrySink() { current = outer_; }

bool EntrySink::active() { return current != nullptr; }

void EntrySink::add(ArchiveInfo& info, Entry&& e) {
  if (current)
    current->take_(std::move(e));
  else
    info.entries.push_back(std::move(e));
}

}  // namespace vellox
