// The tar family and single compressed streams: listing, testing, extraction and creation.
#pragma once

#include <filesystem>

#include "input/archive_source.h"
#include "model.h"

namespace vellox::tar_engine {

Result<ArchiveInfo> list(const ArchiveSource& source, Format format, const OpenOptions& options);
Result<Summary> test(const ArchiveSource& source, Format format, const OpenOptions& options);
Result<Summary> extract(const ArchiveSource& source, Format format, const ExtractOptions& options,
                        const CancelFlag& cancel, const ProgressSink& progress);
Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress);

}  // namespace vellox::tar_engine
