// Reading the tar format (ustar, GNU, PAX) with libarchive from a byte stream we decompress
// ourselves: libarchive sees only the tar bytes, through its read callbacks, with no filters.
// The formats read only through libarchive (ISO 9660, CAB, LHA, cpio, ar, RPM, XAR) come through
// the same reader, from the archive file's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model.h"
#include "util.h"

struct archive;
struct archive_entry;

namespace vellox::tar {

enum class EntryKind { regular, directory, symlink, hardlink, other };

struct TarEntry {
  // The stored path as raw bytes (PAX paths are UTF-8); nothing when it could not be read.
  std::optional<std::string> path;
  EntryKind kind = EntryKind::other;
  std::optional<uint64_t> size;
  std::optional<int64_t> mtime;
  std::optional<uint32_t> mode;
  // A hard link's target (the stored path of an earlier entry) or a symbolic link's, as raw bytes.
  std::optional<std::string> link_target;
};

// A run of an entry's data at its offset in the file; the gaps between runs are holes.
struct DataBlock {
  uint64_t offset = 0;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

class TarReader {
 public:
  // `source` delivers the archive's bytes (for tar, decompressed) and must outlive the reader;
  // `format` is tar or one of the formats read through libarchive.
  static Result<std::unique_ptr<TarReader>> open(ByteReader& source, Format format = Format::tar);
  ~TarReader();
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // The next entry, nothing at the end of the archive, or a corrupt error with the reader's
  // message (a limit error from the decoder keeps its kind). After an error the reader is at its
  // end: a tar stream cannot be resynchronised.
  Result<std::optional<TarEntry>> next();
  // The data of the entry last returned; read errors are io errors. Holes of a sparse entry
  // come out as zeros.
  ByteReader& data();
  // The same data as runs at their offsets, so that holes stay holes; nothing after the last.
  // Use either this or data() for one entry, not both.
  Result<std::optional<DataBlock>> next_block();
  // libarchive's full record of the entry last returned (owners, links, extended attributes),
  // valid until the next call to next().
  struct archive_entry* current() const { return current_; }

 private:
  explicit TarReader(ByteReader& source);
  static long read_callback(struct archive*, void* self, const void** buf);
  Error failure(const char* fallback);
  // Whether the entry's data ended before its declared size. libarchive reports a cut tar, but
  // lets the other formats' data simply stop where the file does; tar's sparse members are no
  // concern here, as they exist in tar alone.
  bool ended_early() const;

  class DataReader;
  class LocaleScope;
  std::unique_ptr<LocaleScope> locale_;
  // What libarchive reads: the source, or for cpio and RPM packages the source through the
  // payload's decompression and the cpio header check.
  ByteReader* input_;
  std::unique_ptr<ByteReader> payload_;
  std::unique_ptr<ByteReader> guard_;
  struct archive* archive_ = nullptr;
  std::vector<uint8_t> buf_;
  std::optional<Error> source_error_;
  std::unique_ptr<DataReader> data_;
  struct archive_entry* current_ = nullptr;
  bool finished_ = false;
  bool tar_ = true;  // a tar (with its sparse members), not a format read only through libarchive
  EntryKind current_kind_ = EntryKind::other;
  uint64_t current_size_ = 0;
  uint64_t delivered_ = 0;  // bytes of the current entry's data handed out (to its furthest offset)
};

}  // namespace vellox::tar
