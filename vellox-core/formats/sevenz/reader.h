// The 7z reader: opens an archive (with an optional password), gives its entry table, and walks
// the entries in archive order handing each one's data as a CRC-checked stream.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/archive_source.h"
#include "formats/sevenz/coders.h"
#include "formats/sevenz/errors.h"
#include "formats/sevenz/headers.h"
#include "util.h"

namespace vellox::sevenz {

struct ReaderOptions {
  // nullopt: none given (an encrypted archive then answers password_required); "" is a password.
  std::optional<std::string> password;
  // Largest dictionary or model a coder may allocate; beyond it the archive is refused as
  // memory_limit. Dictionaries are first shrunk to the data they decode.
  uint64_t memory_cap = uint64_t{2} << 30;
};

class Reader {
 public:
  // Failures come as the engine's errors, the reader's own kinds converted at this boundary.
  static Result<std::unique_ptr<Reader>> open(const ArchiveSource& source, const ReaderOptions& options);

  const std::vector<FileRecord>& files() const { return header_.files; }
  bool encrypted(size_t i) const;
  // The packed size attributed to entry i: a block's whole packed size goes to its first entry.
  uint64_t compressed_size(size_t i) const;

  // Called for every entry in archive order, with its data (empty for folders and empty files).
  // The visitor may read any part of the data or none; reading to the end checks the CRC.
  using Visit = std::function<Status(size_t index, const FileRecord& file, ByteReader& data)>;
  // The first failure as the engine's error: the reader's own (data, CRC, password) converted,
  // or the visitor's error exactly as the visitor returned it. With `failed`, a failure of an
  // entry's data goes to it instead, and the walk goes on when it answers nothing.
  using Failed = std::function<Status(size_t index, const FileRecord& file, Error e)>;
  Status walk(const Visit& visit, const Failed& failed = nullptr);

  // The same walk for a caller that pulls: the entries' data one at a time, in archive order.
  class Tape {
   public:
    explicit Tape(Reader& reader);
    ~Tape();
    Tape(const Tape&) = delete;
    Tape& operator=(const Tape&) = delete;
    // The data of entry i, which follows every entry asked for before (what they left unread is
    // skipped); reading it to the end checks its CRC. Valid until the next call.
    ByteReader& data(size_t i);

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

  Reader(RandomAccessFile file, ReaderOptions options);

  // For copying blocks into another archive: the whole header, where each packed stream
  // starts in the file, the block that holds entry i (-1 for none), and whether the header
  // itself was encrypted.
  const Header& header() const { return header_; }
  uint64_t pack_offset(size_t stream) const { return offsets_[stream]; }
  int64_t folder_of(size_t i) const { return places_[i].folder; }
  bool header_encrypted() const { return header_encrypted_; }
  const RandomAccessFile& file() const { return file_; }

 private:
  struct Place {
    int64_t folder = -1;   // -1: no data
    uint64_t offset = 0;   // within the folder's unpacked data
  };
  static ReadResult<std::unique_ptr<Reader>> open_read(const ArchiveSource& source, const ReaderOptions& options);
  std::optional<ReaderError> load(StreamsInfo& streams);
  std::vector<uint64_t> pack_offsets(const StreamsInfo& s) const;
  ReadResult<std::vector<uint8_t>> decode_header(const StreamsInfo& s);
  // What decoding a folder of the archive's data needs; it refers to this reader.
  DecodeContext decode_context() const;

  RandomAccessFile file_;
  ReaderOptions options_;
  std::optional<std::vector<uint8_t>> password_utf16_;
  Header header_;
  std::vector<uint64_t> offsets_;
  std::vector<Place> places_;
  std::vector<uint64_t> folder_first_file_;
  bool header_encrypted_ = false;
  friend class EntryStream;
};

}  // namespace vellox::sevenz
