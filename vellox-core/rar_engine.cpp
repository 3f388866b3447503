// Placeholder until the RAR engine lands.
#include "rar_engine.h"

namespace vellox::rar_engine {

static Error not_yet() { return Error::unsupported("RAR"); }

Result<ArchiveInfo> list(const std::filesystem::path&, const OpenOptions&) { return not_yet(); }
Result<Summary> test(const std::filesystem::path&, const OpenOptions&) { return not_yet(); }
Result<Summary> extract(const std::filesystem::path&, const ExtractOptions&, const CancelFlag&, const ProgressSink&) {
  return not_yet();
}

}  // namespace vellox::rar_engine
