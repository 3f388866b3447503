// Extraction with files written on workers while every name is decided, and taken, in archive
// order. The extracting thread admits each entry and chooses its target through the disk writer,
// so clashes, folders, links and warnings come out as they do one entry after another; a worker
// creates, fills and closes a file; the file takes its name on the extracting thread, in order,
// once the ones before it have theirs, and an earlier file's failure wins over anything later.
// Folders are made as their entries come, which may be before the files ahead of them are
// complete: a failure or a cancel can leave such a folder, empty, but never a file that
// extracting one entry after another would not have left.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pipeline/damaged_entries.h"
#include "pipeline/disk_writer.h"
#include "platform/ordered_pool.h"
#include "util.h"

namespace vellox {

class OrderedFiles {
 public:
  // Writes a file's bytes on a worker. It stops as cancelled once `stop()` is true.
  using Fill = std::function<Status(EntryFile& out)>;
  struct Reports {
    // A file has taken its name (`size` as the caller gave it).
    std::function<void(const std::string& name, uint64_t size)> settled;
    // Waiting for `name`, while the fills wrote more bytes.
    std::function<void(const std::string& name)> waiting;
  };

  // `written` counts the bytes written so far; the fills add to it.
  OrderedFiles(DiskWriter& disk, size_t workers, const CancelFlag& cancel, const std::atomic<uint64_t>& written,
               Reports reports);
  // Stops the files still being written; they are dropped with their temporaries.
  ~OrderedFiles();
  OrderedFiles(const OrderedFiles&) = delete;
  OrderedFiles& operator=(const OrderedFiles&) = delete;

  // True once the user cancelled or the extraction ended early: a fill stops then.
  bool stop() const;
  // A folder entry, made once no file still being written is in its way.
  Status make_folder(const EntryPath& entry, std::vector<std::string>& warnings);
  // A file entry's target (nothing: do not write it), chosen as it would be one entry after another.
  Result<std::optional<EntryFile>> create_file(const EntryPath& entry, std::vector<std::string>& warnings);
  // Fills and closes the file made for `entry` on a worker; it takes its name in its turn. A
  // caller that fills a file on its own thread instead calls settle_all() first. `memory` is what
  // the fill holds while it runs (a decoder's window): files in flight hold at most
  // kMemoryInFlight together, so one that needs more than that runs alone.
  Status submit(const EntryPath& entry, EntryFile out, uint64_t size, Fill fill, uint64_t memory = 0);
  static constexpr uint64_t kMemoryInFlight = uint64_t{256} << 20;
  // Waits until every file submitted has its name; the first failure among them, in order.
  Status settle_all();
  // `e`, an entry's own failure, counts only once every file before it is settled.
  Error after_earlier(Error e);
  // `e`, the failure of the entry `name`, once every file before it is settled: nothing when it
  // is damage of that entry alone, which is skipped (see damaged_entries.h); `e` otherwise. A
  // file that fails so on a worker is skipped the same way.
  Status skip_damaged(const std::string& name, Error e);
  // What the extraction answers once every file is settled: `summary`, or the error naming the
  // damaged entries.
  Result<Summary> answer(Summary summary) const { return damaged_.answer(std::move(summary)); }

 private:
  struct Pending {
    std::string name;  // as reported
    std::string path;  // the path it takes below the destination
    uint64_t size;
    uint64_t memory;
  };
  bool meets_pending(const std::string& relative) const;
  Status settle_oldest();

  DiskWriter& disk_;
  const CancelFlag& cancel_;
  Reports reports_;
  const std::atomic<uint64_t>& written_;
  CancelFlag abandon_{false};
  uint64_t reported_ = 0;
  uint64_t memory_in_flight_ = 0;
  std::deque<Pending> pending_;
  std::unordered_set<std::string> pending_paths_;
  DamagedEntries damaged_;
  // Last: its destructor waits for the running fills, which use the members above.
  OrderedPool<Result<EntryFile>> pool_;
};

}  // namespace vellox
