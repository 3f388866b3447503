// The tar family and single compressed streams: listing, testing, extraction; tar.gz creation.
#pragma once

#include <filesystem>

#include "model.h"

namespace vellox::tar_engine {

Result<ArchiveInfo> list(const std::filesystem::path& path, Format format, const OpenOptions& options);
Result<Summary> test(const std::filesystem::path& path, Format format, const OpenOptions& options);
Result<Summary> extract(const std::filesystem::path& path, Format format, const ExtractOptions& options,
                        const CancelFlag& cancel, const ProgressSink& progress);
Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress);

}  // namespace vellox::tar_engine
