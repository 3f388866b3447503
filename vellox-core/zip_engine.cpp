// Placeholder until the ZIP engine lands.
#include "zip_engine.h"

namespace vellox::zip_engine {

static Error not_yet() { return Error::unsupported("ZIP"); }

Result<ArchiveInfo> list(const std::filesystem::path&, const OpenOptions&) { return not_yet(); }
Result<Summary> test(const std::filesystem::path&, const OpenOptions&) { return not_yet(); }
Result<Summary> extract(const std::filesystem::path&, const ExtractOptions&, const CancelFlag&, const ProgressSink&) {
  return not_yet();
}
Result<Summary> create(const CreateOptions&, const CancelFlag&, const ProgressSink&) { return not_yet(); }

}  // namespace vellox::zip_engine
