// Archives being written: bytes go to a private temporary beside the final name and take that
// name only when complete, so a failure or a crash never leaves a half-written archive.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "model.h"
#include "util.h"

namespace vellox {

namespace fs = std::filesystem;

// A new private file in `folder` under temporary_name(label) (temp_names.h), after removing the
// leftovers of dead processes there.
Result<std::pair<fs::path, FileWriter>> create_temporary(const fs::path& folder, std::string_view label);

// An archive being written: bytes go to ".{name}.vellox-tmp-{pid}-{random}" beside the final
// path and reach the final name only through commit(). Dropped uncommitted, the temporary is
// deleted.
class TempOutput {
 public:
  static Result<TempOutput> create(const fs::path& final_path);
  // The new content of an existing file, with that file's permissions. Where the file system
  // allows it the bytes go to an unnamed file in the same folder, so a process killed midway
  // leaves nothing behind; commit then gives it a random exclusive name and renames that over
  // the existing file in one step. Elsewhere the random name is created (exclusively) at once.
  static Result<TempOutput> replacing(const fs::path& existing);
  TempOutput(TempOutput&&) noexcept;
  TempOutput& operator=(TempOutput&&) = delete;
  ~TempOutput();
  FileWriter& file() { return *file_; }
  const fs::path& temp_path() const { return temp_; }
  const fs::path& final_path() const { return final_; }
  // Replaces any existing final file by the temporary one, unless `cancel` is raised by then: a
  // cancel that comes while the last of the work finishes still leaves the final file as it was.
  static Status commit(TempOutput out, const CancelFlag& cancel);

 private:
  TempOutput(fs::path temp, fs::path final_path, FileWriter file);
  Status name_unnamed();
  fs::path temp_, final_;
  bool committed_ = false;
  bool unnamed_ = false;  // not linked into the folder yet
  std::unique_ptr<FileWriter> file_;
};

}  // namespace vellox
