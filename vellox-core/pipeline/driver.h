// The one loop over an archive's entries. Listing, testing and extracting every format are this
// driver over the format's cursor: selection, what becomes of each kind of entry, the overwrite
// policy (through the disk writer), workers and their memory bound, progress, cancellation,
// damaged entries and warnings are decided here and nowhere else.
#pragma once

#include <memory>

#include "model.h"
#include "pipeline/entry_choice.h"
#include "pipeline/entry_cursor.h"

namespace vellox::pipeline {

// A format's cursor, or why the archive could not be opened (which the operations answer).
using OpenedCursor = Result<std::unique_ptr<EntryCursor>>;

// Every entry, or those `choice` holds (a pattern that chose nothing fails the listing).
Result<ArchiveInfo> list(OpenedCursor cursor, Format format, EntryChoice choice = {std::nullopt, {}});
// Reads every chosen entry's data and keeps none; damaged entries are named in the one corrupt answer.
Result<Summary> test(OpenedCursor cursor, EntryChoice choice = {std::nullopt, {}});
// Into files under options.dest, or, with options.data_fd, the chosen files' data one after
// another into that descriptor (links, folders and special entries give nothing there).
Result<Summary> extract(OpenedCursor cursor, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress);

}  // namespace vellox::pipeline
