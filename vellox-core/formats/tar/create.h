// A new archive of the tar family (plain or compressed) or a single compressed file, written to
// a temporary beside the destination and renamed over it when complete, or to standard output.
#pragma once

#include <string_view>

#include "model.h"

namespace vellox::tar {

// The destination that names standard output.
inline constexpr std::string_view kStandardOutput = "-";

Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress);

}  // namespace vellox::tar
