// Archives in several files: sets cut byte for byte into name.001, name.002, … (found for reading
// in place, made by splitting after writing) and spanned ZIP sets.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "input/archive_source.h"
#include "model.h"

namespace vellox {

namespace fs = std::filesystem;

fs::path part_path(const fs::path& base, uint64_t n);
std::optional<fs::path> volume_base(const fs::path& path);
std::vector<std::pair<uint64_t, fs::path>> existing_parts(const fs::path& base);

// The parts of the split set named `base`, in order, read in place as one archive. Fails when
// none exists or one in the middle is missing.
Result<ArchiveSource> split_set(const fs::path& base);

// A spanned ZIP set (name.z01, name.z02, …, name.zip, as Info-ZIP's and WinZip's spanning write
// it) that `path` names through its .zip or any .zNN part; nothing when `path` is no such part or
// the set has a single part.
std::optional<Result<ArchiveSource>> spanned_zip_set(const fs::path& path);

Result<std::vector<fs::path>> split(const fs::path& path, uint64_t size, const CancelFlag& cancel);

}  // namespace vellox
