// ZIP archives: listing, testing, extraction and creation.
#pragma once

#include <filesystem>
#include <string_view>

#include "input/archive_source.h"
#include "model.h"
#include "text/name_guess.h"

namespace vellox::zip {
class Reader;
}

namespace vellox::zip_engine {

Result<ArchiveInfo> list(const ArchiveSource& source, const OpenOptions& options);
Result<Summary> test(const ArchiveSource& source, const OpenOptions& options);
Result<Summary> extract(const ArchiveSource& source, const ExtractOptions& options,
                        const CancelFlag& cancel, const ProgressSink& progress);
// True exactly when an entry's raw name bytes are valid UTF-8 (ASCII included); the general-purpose
// UTF-8 flag is not consulted, since writers set and omit it carelessly.
bool utf8_flag(std::string_view raw_name);
// The reader of the archive's legacy names under the caller's choice; under auto it has weighed
// them all (and the comment) for the one code page they share.
NameReader legacy_names(const zip::Reader& reader, Charset choice);

Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress);

}  // namespace vellox::zip_engine
