// What an update does to an archive, worked out once from its listing before any format code
// runs: which entries go, which get new names, which files from disk come in. Every refusal
// (unknown index, unsafe or clashing name, a source holding the archive) happens here, before a
// byte is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model.h"

namespace vellox::editing {

// A file or folder from disk and the path it gets inside the archive (listing form: "/"
// separators, no trailing "/").
struct NewItem {
  std::filesystem::path source;
  std::string path;
  bool is_dir = false;
  uint64_t size = 0;
  std::optional<std::string> link_target;  // a symbolic link, stored as a link
};

class Plan {
 public:
  static Result<Plan> make(const std::filesystem::path& archive, const ArchiveInfo& listing,
                           const UpdateOptions& options);

  bool drops(uint64_t index) const { return dropped_.count(index) != 0; }
  // The entry's new path when it or a folder above it is renamed; nothing otherwise.
  const std::string* new_path(uint64_t index) const {
    auto it = renamed_.find(index);
    return it == renamed_.end() ? nullptr : &it->second;
  }
  bool renames_any() const { return !renamed_.empty(); }
  const std::vector<NewItem>& added() const { return added_; }
  // The answer's warnings: each thing inside an added folder that is left out (links, special
  // files), and what the add policy did (files kept both ways or skipped).
  const std::vector<std::string>& warnings() const { return warnings_; }
  // The listed size of the entries that stay, for progress over a stream that is copied whole.
  uint64_t kept_size() const { return kept_size_; }
  uint64_t kept_files() const { return kept_files_; }
  uint64_t added_files() const;
  uint64_t added_bytes() const;

 private:
  std::unordered_set<uint64_t> dropped_;
  std::unordered_map<uint64_t, std::string> renamed_;
  std::vector<NewItem> added_;
  std::vector<std::string> warnings_;
  uint64_t kept_size_ = 0;
  uint64_t kept_files_ = 0;
};

// Counts and reports what an update has written, in files and bytes of both kept and new entries.
class UpdateProgress {
 public:
  UpdateProgress(const ProgressSink& sink, uint64_t files_total, uint64_t bytes_total);
  void bytes(const std::string& current, uint64_t n);
  void file_done(const std::string& current);

 private:
  const ProgressSink& sink_;
  Progress counts_;
};

}  // namespace vellox::editing
