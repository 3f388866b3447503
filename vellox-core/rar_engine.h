// RAR 4 and RAR 5 archives: listing, testing and extraction.
#pragma once

#include <filesystem>

#include "model.h"

namespace vellox::rar_engine {

Result<ArchiveInfo> list(const std::filesystem::path& path, const OpenOptions& options);
Result<Summary> test(const std::filesystem::path& path, const OpenOptions& options);
Result<Summary> extract(const std::filesystem::path& path, const ExtractOptions& options,
                        const CancelFlag& cancel, const ProgressSink& progress);


}  // namespace vellox::rar_engine
