// Changing an existing archive, one function per format family. Each writes the whole new
// archive into a replacement beside the old one (TempOutput::replacing) and swaps it in only when
// it is complete, so any failure, cancellation or crash leaves the old archive as it was.
#pragma once

#include <filesystem>

#include "model.h"
#include "platform/temp_output.h"
#include "update/plan.h"

namespace vellox::editing {

// Stored entries are copied as they are (still compressed, still encrypted); new files are
// compressed, and AES-encrypted when a password is given.
Result<Summary> zip(const std::filesystem::path& archive, const UpdateOptions& options, const Plan& plan,
                    const CancelFlag& cancel, const ProgressSink& progress);
// One pass through the decompressed tar stream, written back in the same compression.
Result<Summary> tar(const std::filesystem::path& archive, Format format, const UpdateOptions& options,
                    const Plan& plan, const CancelFlag& cancel, const ProgressSink& progress);
// Untouched blocks are copied packed; a solid block that loses a member is packed again.
Result<Summary> sevenz(const std::filesystem::path& archive, const UpdateOptions& options, const Plan& plan,
                       const CancelFlag& cancel, const ProgressSink& progress);

}  // namespace vellox::editing
