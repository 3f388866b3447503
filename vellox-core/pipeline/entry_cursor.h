// The one shape every format reader offers the pipeline, in the manner of a tape: the next
// entry's record, then (optionally) its data, then the next. Readers know their format and
// nothing of the destination; what becomes of an entry — listed, checked, written, linked or
// skipped — is decided once, by the driver (pipeline/driver.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model.h"
#include "pipeline/entry_output.h"
#include "pipeline/selection.h"

namespace vellox {

enum class EntryKind : uint8_t { file, folder, symlink, hardlink, special };

// One entry as its reader yields it.
struct EntryRecord {
  uint64_t index = 0;
  // The stored name decoded to UTF-8 ('/' between components), before it is made safe.
  std::string name;
  EntryKind kind = EntryKind::file;
  // The size the archive declares for the data (0 when it does not know).
  uint64_t size = 0;
  bool size_known = true;
  // A hard link's target (a stored name, decoded), or a symbolic link's target when the format
  // keeps it in the header; nothing when a symbolic link's data holds the target.
  std::optional<std::string> link;
  // The entry cannot be read (a damaged header, an unsupported method, a wrong password): the
  // driver reports it in the entry's place instead of reading it.
  std::optional<Error> broken;
};

// Why a cursor is opened: formats check different things up front for each.
enum class Purpose : uint8_t { list, test, extract };

class EntryCursor {
 public:
  virtual ~EntryCursor() = default;

  // The next entry `wanted` holds, or null at the end (or once no wanted entry can follow).
  // Data of the current entry that was not read is skipped.
  virtual Result<const EntryRecord*> next(const Selection& wanted) = 0;
  // The current entry as a listing shows it (its path left empty for an entry listings omit).
  virtual Entry listed() const = 0;
  // Reads the current entry's data into `out`, verifying it; `on_bytes` after each chunk.
  virtual Status read(EntryOutput& out, const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes) = 0;

  // The current entry's data as work another thread can do while the cursor moves on, for
  // formats whose entries decode independently; nothing where they must be read in order.
  struct Detached {
    std::function<Status(EntryOutput& out, const std::function<bool()>& stop, std::atomic<uint64_t>& written)> fill;
    uint64_t memory = 0;  // what the fill holds besides its buffers (a decoder's window)
  };
  virtual std::optional<Detached> detach() { return std::nullopt; }

  // Whether one entry's damage leaves the entries after it readable. In a single compressed
  // stream it does not: the first damage ends the operation.
  virtual bool damage_is_local() const { return true; }
  // Whether small entries of a format read in order are worth writing on workers while the
  // cursor reads on. A reader that keeps the other cores decoding ahead says no: writing there
  // would only take turns with its own decoding.
  virtual bool writes_on_workers() const { return true; }
  // Whether entries may be hard links to earlier ones (so the driver keeps where each file went).
  virtual bool has_hard_links() const { return false; }
  // Files and bytes of the wanted entries, when the format knows them before reading.
  virtual Progress totals(const Selection&) const { return {}; }
  // The archive's size: small archives are extracted without workers.
  virtual uint64_t archive_bytes() const = 0;
  // Entries met so far; after the end, how many the archive holds.
  virtual uint64_t count() const = 0;
  // After the end, for the listing: what the format adds to the totals.
  virtual void complete(ArchiveInfo&) const {}
  // Called once the walk has ended without an error of its own: damage the format found in
  // its table of entries, which makes the operation fail after what could be done was done.
  virtual Status ended() const { return {}; }
};

}  // namespace vellox
