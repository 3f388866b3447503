// Placeholder until the tar engine lands.
#include "tar_engine.h"

namespace vellox::tar_engine {

static Error not_yet(Format f) { return Error::unsupported(std::string(format_word(f))); }

Result<ArchiveInfo> list(const std::filesystem::path&, Format f, const OpenOptions&) { return not_yet(f); }
Result<Summary> test(const std::filesystem::path&, Format f, const OpenOptions&) { return not_yet(f); }
Result<Summary> extract(const std::filesystem::path&, Format f, const ExtractOptions&, const CancelFlag&,
                        const ProgressSink&) {
  return not_yet(f);
}
Result<Summary> create(const CreateOptions&, const CancelFlag&, const ProgressSink&) { return not_yet(Format::tar_gz); }

}  // namespace vellox::tar_engine
