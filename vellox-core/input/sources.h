// What a new archive will hold, whatever its format: the sources walked into folder items and
// file items, in order. ZIP, 7z and tar.gz creation all collect through here, so trailing
// slashes, "." components, links and unreadable folders behave the same in each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model.h"
#include "text/name_pattern.h"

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

// A symbolic link inside a walked folder, stored as a link by the formats that can.
struct LinkItem {
  std::filesystem::path source;
  std::string stored;
  std::string target;  // as the link holds it, never resolved
};

struct Collected {
  std::vector<FolderItem> folders;
  std::vector<FileItem> files;
  std::vector<LinkItem> links;  // only when the rules keep links
  std::vector<std::string> skipped;  // a warning for each thing inside a folder left out
};

// What a collection leaves out, and whether links are kept.
struct CollectRules {
  PathPatterns exclude;     // stored names left out, with everything below them
  bool keep_links = false;  // for formats that store symbolic links as links
};

// Walks the sources in the order given: a folder becomes a folder item and everything below it
// (symbolic links inside are never followed: kept as link items when the rules say so, else,
// like other special files, left out with a warning naming each); a file becomes a file item.
// Failures are `other` errors with the texts users see.
Result<Collected> collect_sources(const std::vector<std::string>& sources, const CollectRules& rules = {});

// Refuses a destination equal to or inside one of the sources.
Status check_dest_sources(const std::filesystem::path& dest, const std::vector<std::filesystem::path>& sources);

// The path's modification time (following links) in whole seconds; 0 when unreadable or before 1970.
int64_t mtime_of(const std::filesystem::path& path);

}  // namespace vellox
