// 7z archives: listing, testing, extraction and creation.
#pragma once

#include <filesystem>

#include "model.h"

namespace vellox::sevenz_engine {

// Listing and testing take no cancel flag or progress sink, so callers cannot interrupt or watch
// them through these calls.
Result<ArchiveInfo> list(const std::filesystem::path& path, const OpenOptions& options);
Result<Summary> test(const std::filesystem::path& path, const OpenOptions& options);
// The cancel flag and progress sink are held by reference, so both must outlive the call.
Result<Summary> extract(const std::filesystem::path& path, const ExtractOptions& options,
                        const CancelFlag& cancel, const ProgressSink& progress);
Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress);

}  // namespace vellox::sevenz_engine
