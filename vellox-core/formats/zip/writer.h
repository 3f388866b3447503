// Writing a ZIP archive into a seekable file: local headers patched with the real CRC-32 and sizes
// once an entry's data is written, ZIP64 fields wherever a size, offset or count needs them,
// Deflate or stored data, and WinZip AES-256 (AE-2) encryption.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/zip/struct.h"
#include "model.h"
#include "util.h"

namespace vellox::zip {

struct FileOptions {
  std::string name;  // raw bytes as stored
  int level = 5;     // 0 stores; 1 to 9 deflate at that level
  std::optional<std::string> password;  // WinZip AES-256 when present (an empty text included)
  uint16_t dos_time = 0, dos_date = 0;
  uint32_t mode = 0100644;
  uint64_t size_hint = 0;  // expected length; decides whether the local header gets ZIP64 room
};

// One file entry's content, compressed (and encrypted) in memory away from the archive, on a
// worker thread for example; Writer::add_packed() stores it exactly as start_file() would have.
struct PackedFile {
  FileOptions options;
  uint32_t crc = 0;     // of the plain content
  uint64_t plain = 0;   // bytes of plain content
  std::vector<uint8_t> data;  // what goes into the archive after the local header
};

// Packs everything `fill` writes into the sink it is given.
Result<PackedFile> pack_file(const FileOptions& options, const std::function<Status(ByteWriter&)>& fill);

class Writer {
 public:
  // Entries whose expected length reaches this get ZIP64 room in their local header: their
  // compressed form may pass 4 GiB even when the file is somewhat smaller.
  static constexpr uint64_t kZip64Hint = 0xFFFFFFFFull - (64ull << 20);

  explicit Writer(FileWriter& out);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // A folder entry; `name` ends in "/".
  Status add_dir(const std::string& name, uint16_t dos_time, uint16_t dos_date, uint32_t mode = 040755);
  // Starts a file entry and returns the sink for its content; end it with finish_file().
  Result<ByteWriter*> start_file(const FileOptions& options);
  Status finish_file();
  // A file entry packed by pack_file().
  Status add_packed(const PackedFile& packed);
  // An entry copied as it is stored, neither decompressed nor decrypted: `f` as the central
  // directory describes it, `local_extra` its local header's extra field, `name` the raw name to
  // store (a new one renames it); its stored bytes, encryption header and all, are the `length`
  // bytes at `offset` of `source`, copied by the kernel where they are large. Sizes and offsets
  // get ZIP64 fields as the new position needs them.
  Status copy_entry(const FileHeader& f, const std::string& name, const std::string& local_extra,
                    const RandomAccessFile& source, uint64_t offset, uint64_t length, const CancelFlag& cancel,
                    const std::function<void(uint64_t)>& on_bytes);
  // The archive's comment, written after the end record (at most 65,535 bytes are kept).
  void set_comment(std::string comment) {
    if (comment.size() > 0xFFFF) comment.resize(0xFFFF);
    comment_ = std::move(comment);
  }
  // Writes the central directory and the end records, and flushes everything.
  Status finish();

  // The general-purpose UTF-8 flag is set exactly for names that are valid UTF-8 and not ASCII.
  static bool wants_utf8_flag(const std::string& name);

 private:
  friend Result<PackedFile> pack_file(const FileOptions&, const std::function<Status(ByteWriter&)>&);
  struct Record;
  class Output;
  class EntrySink;
  static Result<Record> file_record(const FileOptions& o);
  Status write_local_header(Record& r, bool zip64_room);
  std::string central_record(const Record& r) const;

  std::unique_ptr<Output> out_;
  std::vector<Record> records_;
  std::string comment_;
  std::unique_ptr<EntrySink> open_entry_;
  bool finished_ = false;
};

}  // namespace vellox::zip
