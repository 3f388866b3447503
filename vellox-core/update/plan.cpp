/*
 * Works out an update from an archive's listing in a fixed order. Removals come first, then
 * renames, which pass over entries already dropped. Next is the sorted map of names the new
 * archive will hold, then added sources placed against that map under the overwrite policy. Last
 * comes the check that nothing lies below a file. Each step reads what earlier steps stored in
 * dropped_, renamed_ and held, so reordering them changes the result. Any refusal returns an error
 * before a Plan is handed out. UpdateProgress then counts the writing that follows against totals
 * its caller passes in.
 */
#include "update/plan.h"

#include "update/update.h"

#include <map>
#include <optional>

#include "input/sources.h"
#include "pipeline/paths.h"
#include "util.h"

namespace vellox::editing {

namespace {

bool is_under(const std::string& path, const std::string& folder) {
  // True only for paths strictly inside folder: "a/b" is under "a", but "ab" and "a" itself are
  // not, because the character after the prefix must be '/'.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

Error name_taken(const std::string& path) { return Error::other("已存在同名条目：" + path); }
Error under_a_file(const std::string& path) { return Error::other("条目不能放在文件之下：" + path); }

// At most eight paths, then how many more.
std::string names_of(const std::vector<std::string>& paths) {
  std::string out;
  // The separator goes before every path except the first.
  for (size_t i = 0; i < paths.size() && i < 8; ++i) out += (i ? "、" : "") + paths[i];
  // The count is the full number, including the eight shown: ten clashes list eight names and then
  // 10.
  if (paths.size() > 8) out += " 等 " + std::to_string(paths.size()) + " 个";
  return out;
}

// The first keep-both name beside path ("a/report (1).pdf") that nothing in the archive holds.
template <class Held>
std::optional<std::string> free_keep_both_path(const Held& held, const std::string& path) {
  // Splits at the last '/', so only the last component gets the number and its folder is kept. A
  // path without '/' has an empty folder.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Gives up with nothing once every number from 1 to kKeepBothTries is held.
  for (int n = 1; n <= kKeepBothTries; ++n) {
    std::string candidate = folder + keep_both_name(std::filesystem::path(name), n);
    if (!held.count(candidate)) return candidate;
  }
  return std::nullopt;
}

// A new path given by the caller, in listing form; "../x", "/x" and "C:x" are refused.
Result<std::string> safe_new_path(const std::string& name) {
  auto safe = sanitize(name);
  if (!safe) return std::move(safe).error();
  std::string shown = display_path(*safe);
  // A name that sanitizes to an empty listing path is refused as unsafe too.
  if (shown.empty()) return Error::unsafe_path(name);
  return shown;
}

}  // namespace

Result<Plan> Plan::make(const std::filesystem::path& archive, const ArchiveInfo& listing,
                        const UpdateOptions& options) {
  Plan plan;
  std::unordered_map<uint64_t, const Entry*> by_index;
  // Entries are looked up by their index, not by their position in the listing. If two entries
  // share an index, the first one is kept, because emplace does not replace.
  for (const Entry& e : listing.entries) by_index.emplace(e.index, &e);
  auto entry_at = [&](uint64_t index) -> Result<const Entry*> {
    auto it = by_index.find(index);
    if (it == by_index.end()) return Error::other("条目索引无效：" + std::to_string(index));
    return it->second;
  };

  // Deleting a folder deletes everything inside it, whether or not the folder has an entry.
  for (uint64_t index : options.remove) {
    auto gone = entry_at(index);
    if (!gone) return std::move(gone).error();
    const std::string& path = (*gone)->path;
    // Each removal scans the whole listing, and removing an index twice just inserts the same
    // indices again.
    for (const Entry& e : listing.entries)
      if (e.path == path || is_under(e.path, path)) plan.dropped_.insert(e.index);
  }

  // Renaming a folder moves everything inside it.
  for (const RenameEntry& r : options.rename) {
    auto entry = entry_at(r.index);
    if (!entry) return std::move(entry).error();
    auto target = safe_new_path(r.name);
    if (!target) return std::move(target).error();
    const std::string& from = (*entry)->path;
    // Renaming to the same path does nothing and is tested before the nesting check.
    if (*target == from) continue;
    // Moving "a" to "a/b" would put it inside itself, but moving "a" to "ab" is allowed.
    if (is_under(*target, from)) return Error::other("不能把文件夹移动到它自身之内：" + *target);
    for (const Entry& e : listing.entries) {
      if (plan.drops(e.index)) continue;
      // Children get the target plus their own remainder: renaming "docs" to "papers" turns
      // "docs/x/y.txt" into "papers/x/y.txt". A later rename that reaches the same index replaces
      // the earlier new path.
      if (e.path == from) plan.renamed_[e.index] = *target;
      else if (is_under(e.path, from)) plan.renamed_[e.index] = *target + e.path.substr(from.size());
    }
  }

  // The names the archive will hold; a rename may not land on a name some other entry keeps.
  struct Held {
    bool is_dir = false;
    bool renamed = false;
    std::optional<uint64_t> index;  // nothing for an item being added
  };
  // std::map keeps names sorted, so the final check can find what lies below a path with
  // lower_bound.
  std::map<std::string, Held> held;
  std::vector<std::string> clashes;  // added files on stored ones, when no policy says what to do
  for (const Entry& e : listing.entries) {
    if (plan.drops(e.index)) continue;
    plan.kept_size_ += e.size;
    plan.kept_files_ += e.is_dir ? 0 : 1;
    const std::string* moved = plan.new_path(e.index);
    auto [it, fresh] = held.emplace(moved ? *moved : e.path, Held{e.is_dir, moved != nullptr, e.index});
    // Two kept entries may share a stored name, but a shared name where either entry was renamed
    // is refused.
    if (!fresh && (moved || it->second.renamed)) return name_taken(it->first);
  }

  if (!options.add.empty()) {
    std::vector<std::filesystem::path> sources;
    for (const AddSource& a : options.add) sources.emplace_back(a.source);
    // Every source is checked against the archive before any source is collected.
    VX_TRY(check_dest_sources(archive, sources));
  }
  for (const AddSource& a : options.add) {
    std::string folder;
    // An empty folder, or one whose display form is empty, puts the source at the archive's root.
    if (!a.folder.empty() && display_path(a.folder) != "") {
      auto safe = safe_new_path(a.folder);
      if (!safe) return std::move(safe).error();
      folder = *safe + "/";
    }
    // The same exclude patterns apply to every source. What collection skips becomes a warning.
    auto collected = collect_sources({a.source}, {PathPatterns(options.exclude), /*keep_links=*/true});
    if (!collected) return std::move(collected).error();
    plan.warnings_.insert(plan.warnings_.end(), collected->skipped.begin(), collected->skipped.end());
    auto place = [&](NewItem item) -> Status {
      auto it = held.find(item.path);
      if (it != held.end()) {
        // A file meeting a folder, or an item meeting another added item, is refused, unless both
        // are folders, which merge.
        if (it->second.is_dir != item.is_dir || !it->second.index) {
          if (item.is_dir && it->second.is_dir) return {};  // two sources share a folder
          return name_taken(item.path);
        }
        if (item.is_dir) return {};  // the folder is there already
        switch (options.add_overwrite) {
          // Clashes are gathered and reported together only after every other check has passed.
          case OverwritePolicy::unspecified:
            clashes.push_back(item.path);
            return {};
          case OverwritePolicy::skip:
            plan.warnings_.push_back("已跳过同名文件：" + item.path);
            return {};
          case OverwritePolicy::rename: {
            auto free = free_keep_both_path(held, item.path);
            if (!free) return name_taken(item.path);
            plan.warnings_.push_back("已保留两者：" + item.path + " 另存为 " + *free);
            item.path = *free;
            // The new name is held so that no later item can take it.
            held.emplace(item.path, Held{false, false, std::nullopt});
            break;
          }
          case OverwritePolicy::overwrite:
            // The stored entry is dropped and its size and file count come off the kept totals.
            // Resetting its index makes a second added file with the same path refuse as taken.
            plan.dropped_.insert(*it->second.index);
            for (const Entry& e : listing.entries)
              if (e.index == *it->second.index) plan.kept_size_ -= e.size;
            plan.kept_files_ -= 1;
            it->second.index.reset();
            break;
        }
      } else {
        held.emplace(item.path, Held{item.is_dir, false, std::nullopt});
      }
      plan.added_.push_back(std::move(item));
      return {};
    };
    // Each stored path is prefixed with the target folder, if one was given.
    for (const auto& d : collected->folders) VX_TRY(place({d.source, folder + d.stored, true, 0, std::nullopt}));
    for (const auto& f : collected->files) VX_TRY(place({f.source, folder + f.stored, false, f.size, std::nullopt}));
    for (const auto& l : collected->links) VX_TRY(place({l.source, folder + l.stored, false, 0, l.target}));
  }

  // Nothing this update moves or adds may sit below a file, nor a file it moves or adds above an
  // entry: no one could extract such an archive whole.
  for (const auto& [path, h] : held) {
    // Only renamed and added paths are checked; entries kept in place are passed over.
    if (h.index && !h.renamed) continue;
    // Every prefix ending before a '/' is looked up: for "a/b/c", neither "a" nor "a/b" may be a
    // file.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      auto above = held.find(path.substr(0, slash));
      if (above != held.end() && !above->second.is_dir) return under_a_file(path);
    }
    if (h.is_dir) continue;
    // Every held name beginning with path plus '/' sorts at or after that key, so the first name
    // found decides whether anything lies below this file.
    auto below = held.lower_bound(path + "/");
    if (below != held.end() && is_under(below->first, path)) return under_a_file(below->first);
  }
  if (!clashes.empty()) return Error::exists(names_of(clashes));
  return plan;
}

uint64_t Plan::added_files() const {
  uint64_t n = 0;
  // Folders and links do not count as files.
  for (const NewItem& item : added_) n += item.is_dir || item.link_target ? 0 : 1;
  return n;
}

uint64_t Plan::added_bytes() const {
  uint64_t n = 0;
  // Folders and links are placed with size 0, so only files add bytes.
  for (const NewItem& item : added_) n += item.size;
  return n;
}

UpdateProgress::UpdateProgress(const ProgressSink& sink, uint64_t files_total, uint64_t bytes_total) : sink_(sink) {
  counts_.files_total = files_total;
  counts_.bytes_total = bytes_total;
}

void UpdateProgress::bytes(const std::string& current, uint64_t n) {
  // The counts move even without a sink. Each report sends a copy of them together with the
  // current name.
  counts_.bytes_done += n;
  if (!sink_) return;
  Progress p = counts_;
  p.current = current;
  sink_(std::move(p));
}

void UpdateProgress::file_done(const std::string& current) {
  counts_.files_done += 1;
  // Reports with zero new bytes so that the new file count is sent at once.
  bytes(current, 0);
}

}  // namespace vellox::editing
