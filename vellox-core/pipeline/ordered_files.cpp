#include "pipeline/ordered_files.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace vellox {

namespace {

// How long the extracting thread waits for a file before it reports the bytes written meanwhile.
constexpr std::chrono::milliseconds kProgressEvery{50};
// Files handed to the workers and not named yet, at most: a few per worker keep them busy, and a
// finished file keeps its descriptor open until it has its name, so a machine with many cores
// must not hold hundreds.
constexpr size_t kMostPending = 64;

std::string path_of(const EntryPath& entry, const EntryFile& file) {
  const size_t slash = entry.relative.rfind('/');
  return slash == std::string::npos ? file.name() : entry.relative.substr(0, slash + 1) + file.name();
}

}  // namespace

OrderedFiles::OrderedFiles(DiskWriter& disk, size_t workers, const CancelFlag& cancel,
                           const std::atomic<uint64_t>& written, Reports reports)
    : disk_(disk), cancel_(cancel), reports_(std::move(reports)), written_(written), pool_(workers) {}

OrderedFiles::~OrderedFiles() { abandon_ = true; }

bool OrderedFiles::stop() const {
  return cancel_.load(std::memory_order_relaxed) || abandon_.load(std::memory_order_relaxed);
}

// An entry meets a file still being written when it takes the same path, or a folder on its way
// is that file's path.
bool OrderedFiles::meets_pending(const std::string& relative) const {
  if (pending_paths_.empty()) return false;
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
    if (pending_paths_.count(relative.substr(0, slash))) return true;
  return pending_paths_.count(relative) > 0;
}

// A cancel stops the entries that never reach a copy loop (folders, files that end up skipped)
// here, whatever loop calls these.
Status OrderedFiles::make_folder(const EntryPath& entry, std::vector<std::string>& warnings) {
  if (cancel_.load(std::memory_order_relaxed)) return Error::cancelled();
  if (meets_pending(entry.relative)) VX_TRY(settle_all());
  if (auto made = disk_.make_folder(entry, warnings); !made) return after_earlier(std::move(made).error());
  return {};
}

Result<std::optional<EntryFile>> OrderedFiles::create_file(const EntryPath& entry, std::vector<std::string>& warnings) {
  if (cancel_.load(std::memory_order_relaxed)) return Error::cancelled();
  if (meets_pending(entry.relative)) VX_TRY(settle_all());
  auto created = disk_.create_file(entry, warnings);
  if (!created) return after_earlier(std::move(created).error());
  if (*created && pending_paths_.count(path_of(entry, **created))) {
    // "Keep both" picked a name that a file still being written is about to take.
    created->reset();
    VX_TRY(settle_all());
    return disk_.create_file(entry, warnings);
  }
  return created;
}

Status OrderedFiles::submit(const EntryPath& entry, EntryFile out, uint64_t size, Fill fill, uint64_t memory) {
  if (pending_.size() >= std::min<size_t>(4 * pool_.workers(), kMostPending)) VX_TRY(settle_oldest());
  while (!pending_.empty() && memory_in_flight_ + memory > kMemoryInFlight) VX_TRY(settle_oldest());
  std::string path = path_of(entry, out);
  auto file = std::make_shared<EntryFile>(std::move(out));
  pool_.submit([file, fill = std::move(fill)]() -> Result<EntryFile> {
    Status filled = fill(*file);
    if (filled) filled = file->close();
    if (!filled) return std::move(filled).error();  // `file` goes with the job, and its temporary with it
    return std::move(*file);
  });
  pending_paths_.insert(path);
  pending_.push_back({entry.name, std::move(path), size, memory});
  memory_in_flight_ += memory;
  return {};
}

Status OrderedFiles::settle_oldest() {
  const Pending p = std::move(pending_.front());
  pending_.pop_front();
  pending_paths_.erase(p.path);
  memory_in_flight_ -= p.memory;
  while (!pool_.oldest_ready(kProgressEvery)) {
    uint64_t now = written_.load(std::memory_order_relaxed);
    if (now != reported_ && reports_.waiting) {
      reported_ = now;
      reports_.waiting(p.name);
    }
  }
  auto out = pool_.take();
  if (!out) return damaged_.skip(p.name, std::move(out).error());
  // A file complete only after a cancel is dropped, as one still being written would be.
  if (cancel_.load(std::memory_order_relaxed)) return Error::cancelled();
  VX_TRY(out->finish());
  if (reports_.settled) reports_.settled(p.name, p.size);
  return {};
}

Status OrderedFiles::settle_all() {
  while (!pending_.empty()) VX_TRY(settle_oldest());
  return {};
}

Error OrderedFiles::after_earlier(Error e) {
  if (auto earlier = settle_all(); !earlier) return std::move(earlier).error();
  return e;
}

Status OrderedFiles::skip_damaged(const std::string& name, Error e) {
  VX_TRY(settle_all());
  return damaged_.skip(name, std::move(e));
}

}  // namespace vellox
