// Reading a ZIP archive: the central directory (behind a comment, ZIP64, self-extracting stubs),
// raw access to an entry's data, and a decrypting, decompressing, checking stream per entry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/zip/struct.h"
#include "model.h"
#include "util.h"

namespace vellox::zip {

// Where an entry's stored bytes (encryption header and all) lie in the file.
struct DataSpan {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Where the central directory lies, as the end record (and its ZIP64 record) and the file say.
struct DirectoryPlace {
  uint64_t count = 0;  // entries the end record announces
  uint64_t start = 0;  // the first directory record
  uint64_t end = 0;    // the ZIP64 end record, or the end record: where the directory stops
  int64_t base = 0;    // added to every recorded local header offset (data before the archive)
  // Where each part of a spanned set begins, when the archive is one: recorded offsets are then
  // relative to the part each record names. Empty for a single-part archive.
  std::vector<uint64_t> disk_starts;
  uint64_t comment_at = 0;  // the archive comment behind the end record
  size_t comment_len = 0;
};

class Reader {
 public:
  // Parses the central directory. The file must outlive the reader and every stream it opens.
  static Result<Reader> open(const RandomAccessFile& file);

  const std::vector<FileHeader>& files() const { return files_; }
  size_t size() const { return files_.size(); }
  // The archive comment's bytes as stored.
  const std::string& comment() const { return comment_; }

  // Raw access: reads the local header and finds the entry's data without decrypting anything.
  // Fails for an index past the end, a damaged local header, and data overlapping another entry.
  Result<DataSpan> locate(uint64_t index) const;
  // The extra field of the entry's local header (it may differ from the central one).
  Result<std::string> local_extra(uint64_t index) const;

  // The entry's content, decrypted and decompressed. A wrong password fails here; a CRC-32, size
  // or authentication-code mismatch fails the read that reaches the end of the stream.
  Result<std::unique_ptr<ByteReader>> open_entry(uint64_t index, const std::optional<std::string>& password) const;

  // The reader's own reading of a name: UTF-8 when flagged, code page 437 otherwise.
  static std::string decode_name(const FileHeader& f);

 private:
  explicit Reader(const RandomAccessFile& file) : file_(&file) {}
  Status read_directory(const DirectoryPlace& directory);
  Status read_local_header(uint64_t offset, uint8_t out[kLocalHeaderLen]) const;

  const RandomAccessFile* file_;
  std::vector<FileHeader> files_;
  std::string comment_;
  std::vector<uint64_t> data_limit_;  // where each entry's data must end: the next local header
  // A small window over the file, so listing many small entries reads each region once.
  mutable std::vector<uint8_t> window_;
  mutable uint64_t window_offset_ = 0;
};

}  // namespace vellox::zip
