// What a new archive will hold, whatever its format: the sources walked into folder items and
// file items, in order. ZIP, 7z and tar.gz creation all collect through here, so trailing
// slashes, "." components, links and unreadable folders behave the same in each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model.h"

namespace vellox {

struct FolderItem {
  std::filesystem::path source;
  std::string stored;  // without the trailing "/", which the format adds
};

struct FileItem {
  std::filesystem::path source;
  std::string stored;
  uint64_t size = 0;  // as found while collecting
};

struct Collected {
  std::vector<FolderItem> folders;
  std::vector<FileItem> files;
  std::vector<std::string> skipped;  // a warning for each thing inside a folder left out
};

// Walks the sources in the order given: a folder becomes a folder item and everything below it
// (symbolic links inside are not followed and, like other special files, left out with a
// warning naming each); a file becomes a file item. Failures are `other` errors with the texts
// users see.
Result<Collected> collect_sources(const std::vector<std::string>& sources);

// Refuses a destination equal to or inside one of the sources.
Status check_dest_sources(const std::filesystem::path& dest, const std::vector<std::filesystem::path>& sources);

// The path's modification time (following links) in whole seconds; 0 when unreadable or before 1970.
int64_t mtime_of(const std::filesystem::path& path);

}  // namespace vellox
