// The one loop over an archive's entries. Listing, testing and extracting every format are this
// driver over the format's cursor: selection, what becomes of each kind of entry, the overwrite
// policy (through the disk writer), workers and their memory bound, progress, cancellation,
// damaged entries and warnings are decided here and nowhere else.
#pragma once

#include <memory>

#include "model.h"
#include "pipeline/entry_cursor.h"

namespace vellox::pipeline {

// A format's cursor, or why the archive could not be opened (which the operations answer).
using OpenedCursor = Result<std::unique_ptr<EntryCursor>>;

Result<ArchiveInfo> list(OpenedCursor cursor, Format format);
// Reads every entry's data and keeps none; damaged entries are named in the one corrupt answer.
Result<Summary> test(OpenedCursor cursor);
Result<Summary> extract(OpenedCursor cursor, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress);

}  // namespace vellox::pipeline
