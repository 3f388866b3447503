// The engine's front door: format detection and dispatch to the format engines.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "model.h"

namespace vellox {

Format probe(const std::filesystem::path& path);
Format from_extension(std::string_view name);

Result<ArchiveInfo> list(const std::filesystem::path& path, const OpenOptions& options);
Result<Summary> test(const std::filesystem::path& path, const OpenOptions& options);
Result<Summary> extract(const std::filesystem::path& path, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress);
Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress);
// Adds, deletes and renames entries of a ZIP, 7z or tar-family archive in place; the archive is
// replaced only by a complete new one. RAR, single compressed streams and split archives are refused.
Result<Summary> update(const UpdateOptions& options, const CancelFlag& cancel, const ProgressSink& progress);

}  // namespace vellox
