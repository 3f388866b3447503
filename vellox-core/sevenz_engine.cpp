// Placeholder until the 7z engine lands.
#include "sevenz_engine.h"

namespace vellox::sevenz_engine {

static Error not_yet() { return Error::unsupported("7z"); }

Result<ArchiveInfo> list(const std::filesystem::path&, const OpenOptions&) { return not_yet(); }
Result<Summary> test(const std::filesystem::path&, const OpenOptions&) { return not_yet(); }
Result<Summary> extract(const std::filesystem::path&, const ExtractOptions&, const CancelFlag&, const ProgressSink&) {
  return not_yet();
}
Result<Summary> create(const CreateOptions&, const CancelFlag&, const ProgressSink&) { return not_yet(); }

}  // namespace vellox::sevenz_engine
