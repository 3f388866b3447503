// The one place where extracted entries become files and folders. Every engine hands its entries
// here after choosing them; this side checks the name, walks from the destination's own
// descriptor into each folder without ever following a link (so neither a link that was there
// before nor one swapped in while extracting can redirect a write), applies the overwrite
// policy, and writes a file under a private temporary name that takes the entry's name only once
// the data is complete and verified. A failed or cancelled entry therefore leaves nothing behind
// and leaves the file it would have replaced as it was.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "pipeline/entry_output.h"
#include "platform/unique_fd.h"
#include "util.h"

namespace vellox {

// An entry name accepted for writing: the name as the engine reports it in warnings, and the
// sanitised relative path ("a/b/c.txt") it is written under.
struct EntryPath {
  std::string name;
  std::string relative;
};

// One file entry being written. Bytes go to a private temporary in the target's folder, made
// with the first byte (or by close()), so an engine may choose the entry's name on one thread and
// leave creating, filling and closing the file to another. finish() closes it (a failing close
// fails the entry) and gives it its name. Dropped unfinished, the temporary is removed and the
// target is untouched. Where the file system can, the temporary has no name at all until then
// (O_TMPFILE): one directory change per file instead of three, and nothing left behind even when
// the process is killed.
class EntryFile : public EntryOutput {
 public:
  EntryFile(EntryFile&& o) noexcept;
  EntryFile& operator=(EntryFile&&) = delete;
  ~EntryFile() override;

  Status write(const uint8_t* buf, size_t n) override;
  // Leaves the next n bytes a hole: sparse data takes no disk blocks for its gaps.
  Status skip(uint64_t n) override;
  // Makes the entry a hard link to `target` in the folder `target_folder` (a file written earlier),
  // or, where the file system refuses the link (too many links already), a copy of `source`, the
  // target opened for reading. A copy spends its size from `copy_allowance`; one that would
  // spend more than is left fails as a limit instead, so a small archive of many links to a large
  // file cannot fill the disk.
  Status link_to(int target_folder, const std::string& target, int source, const CancelFlag& cancel,
                 uint64_t& copy_allowance);
  // Makes the entry a symbolic link holding `target`, which takes its name as a file would.
  Status symlink_to(const std::string& target);
  // Completes the file's bytes and closes it (a failing close fails the entry); the name is taken
  // later, by finish(). Safe on any thread, as long as one thread at a time uses the entry.
  Status close();
  Status finish();
  // The name the entry takes in its folder (another one than asked for under "keep both").
  const std::string& name() const { return name_; }

 private:
  friend class DiskWriter;
  EntryFile(std::shared_ptr<const UniqueFd> folder, std::string name, bool replace)
      : folder_(std::move(folder)), name_(std::move(name)), replace_(replace) {}
  // Makes the temporary on first use.
  Status open();
  Status open_named();

  std::shared_ptr<const UniqueFd> folder_;
  std::string temp_;  // a named temporary's name while it is ours
  std::string name_;
  bool replace_;      // the target existed and the policy is to overwrite it
  bool opened_ = false;
  bool anonymous_ = false;  // an O_TMPFILE file, kept open until it is linked to its name
  bool ends_in_hole_ = false;
  bool closed_ = false;
  UniqueFd file_;
};

class DiskWriter {
 public:
  // Creates the destination folder with all missing parents (an `io` failure) and opens it.
  // The destination is the user's own choice: links within it are followed.
  static Result<DiskWriter> open(const std::filesystem::path& dest, OverwritePolicy policy);

  // The entry's name as a path inside the destination. Nothing, after adding a warning, for a
  // name that is unsafe or too long for the file system.
  std::optional<EntryPath> admit(std::string name, std::vector<std::string>& warnings) const;

  // A folder entry: creates the folder and its missing parents. A link on the way ends the
  // entry with the unsafe-path warning, a file on the way with the path-conflict warning.
  Status make_folder(const EntryPath& entry, std::vector<std::string>& warnings);

  // A file entry, ready for its bytes. Nothing means "do not write this entry": the policy
  // says so (silently), or a link, a file where a folder must be or a folder the policy would
  // overwrite is in the way (with a warning).
  Result<std::optional<EntryFile>> create_file(const EntryPath& entry, std::vector<std::string>& warnings);

  // A hard-link entry whose target is a file this writer wrote earlier, `target` being its path
  // below the destination as written. False, after a warning naming the entry, when the target
  // is no longer a regular file there; false without one where the policy keeps an existing file.
  // `copy_allowance` as for EntryFile::link_to.
  Result<bool> create_hard_link(const EntryPath& entry, const std::string& target, const CancelFlag& cancel,
                                uint64_t& copy_allowance, std::vector<std::string>& warnings);

  // A symbolic-link entry. It is made only when `target`, resolved from the link's own folder,
  // stays inside the destination; any other is skipped with a warning. Since no write ever
  // follows a link, a link made here can only be read through, never written through.
  // False when it was not made (policy or warning), as for create_hard_link.
  Result<bool> create_symlink(const EntryPath& entry, const std::string& target, std::vector<std::string>& warnings);

 private:
  DiskWriter(std::shared_ptr<const UniqueFd> dest, std::string dest_text, OverwritePolicy policy)
      : dest_(std::move(dest)), dest_text_(std::move(dest_text)), policy_(policy) {}

  struct Folder {
    std::shared_ptr<const UniqueFd> fd;  // null when refused
  };
  // Opens (and with `create`, makes) the folder at `relative` below the destination.
  Result<Folder> enter(std::string_view relative, const EntryPath& entry, std::vector<std::string>& warnings);

  std::shared_ptr<const UniqueFd> dest_;
  std::string dest_text_;
  OverwritePolicy policy_;
  // The folder of the last file written: archives list neighbours together, so most entries
  // reuse it instead of walking again.
  std::string last_relative_;
  std::shared_ptr<const UniqueFd> last_folder_;
};

}  // namespace vellox
