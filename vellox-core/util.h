// Byte streams and files, and the chunked copy with progress and cancellation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "platform/unique_fd.h"

namespace vellox {

namespace fs = std::filesystem;

constexpr size_t kChunk = 65536;

// A sequential source of bytes. read() returns 0 only at the end.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual Result<size_t> read(uint8_t* buf, size_t n) = 0;
  // Reads exactly n bytes or fails (a short stream is a corrupt error "unexpected end of data").
  Status read_exact(uint8_t* buf, size_t n);
};

// A sequential sink of bytes.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Status write(const uint8_t* buf, size_t n) = 0;
};

class FileWriter;

// A file read at any offset (archives with central directories and back references). It may
// also be the parts of a split or spanned set read as one stream, each part opened in place,
// and may start past a prefix of its first file (the program before a self-extracting archive).
class RandomAccessFile {
 public:
  static Result<RandomAccessFile> open(const fs::path& path);
  // The parts read one after another as a single file, starting `skip` bytes into the first.
  static Result<RandomAccessFile> open_parts(const std::vector<fs::path>& parts, uint64_t skip = 0);
  uint64_t size() const { return pieces_.empty() ? 0 : pieces_.back().start + pieces_.back().length; }
  // Reads up to n bytes at offset; fewer only at the end of the file.
  Result<size_t> read_at(uint64_t offset, uint8_t* buf, size_t n) const;
  // Exactly n bytes at offset, or a corrupt error when the file ends first.
  Status read_exact_at(uint64_t offset, uint8_t* buf, size_t n) const;
  // Appends up to n bytes at offset to `out` without passing them through our memory where the
  // system allows (FileWriter::append_from); fewer only at the end of the file.
  Result<size_t> copy_at(uint64_t offset, size_t n, FileWriter& out) const;
  // Where each part begins in the joined stream: {0} for one file.
  std::vector<uint64_t> part_starts() const;

 private:
  struct Piece {
    UniqueFd fd;
    uint64_t start = 0;  // in the joined stream
    uint64_t skip = 0;   // bytes of the file before the piece
    uint64_t length = 0;
  };
  template <class Part>
  Result<size_t> each_part(uint64_t offset, size_t n, Part&& part) const;
  std::vector<Piece> pieces_;
};

// Sequential reader over a region [offset, offset+length) of a RandomAccessFile.
class SectionReader : public ByteReader {
 public:
  SectionReader(const RandomAccessFile& file, uint64_t offset, uint64_t length)
      : file_(&file), pos_(offset), end_(offset + length) {}
  Result<size_t> read(uint8_t* buf, size_t n) override;
  uint64_t remaining() const { return end_ - pos_; }

 private:
  const RandomAccessFile* file_;
  uint64_t pos_, end_;
};

// Bytes held in memory, read front to back.
class MemoryReader : public ByteReader {
 public:
  MemoryReader() = default;
  explicit MemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit MemoryReader(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  Result<size_t> read(uint8_t* buf, size_t n) override;
  size_t remaining() const { return bytes_.size() - at_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// Reads through a reader owned elsewhere, where a chain of readers wants to own its first link.
class BorrowedReader : public ByteReader {
 public:
  explicit BorrowedReader(ByteReader& inner) : inner_(inner) {}
  Result<size_t> read(uint8_t* buf, size_t n) override { return inner_.read(buf, n); }

 private:
  ByteReader& inner_;
};

// A file opened for sequential reading.
class FileReader : public ByteReader {
 public:
  static Result<FileReader> open(const fs::path& path);
  Result<size_t> read(uint8_t* buf, size_t n) override;
  int fd() const { return fd_.get(); }

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// A file created or truncated with mode 0666 less the umask, written sequentially.
class FileWriter : public ByteWriter {
 public:
  static Result<FileWriter> create(const fs::path& path);
  // A file that must not exist yet (O_EXCL): a name planted beforehand, a link included, fails
  // with EEXIST instead of being written through.
  static Result<FileWriter> create_new(const fs::path& path);
  Status write(const uint8_t* buf, size_t n) override;
  // Writes at an absolute offset without moving the sequential position (header patching).
  Status write_at(uint64_t offset, const uint8_t* buf, size_t n);
  // Appends up to n bytes of the file `fd` from `offset`: copy_file_range, so the kernel copies
  // them (and file systems that share blocks share them), or through a buffer where it cannot.
  // Fewer only where `fd` ends.
  Result<size_t> append_from(int fd, uint64_t offset, size_t n);
  uint64_t position() const { return pos_; }
  Status close();
  int fd() const { return fd_.get(); }

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  friend class TempOutput;  // temp_output.h
  UniqueFd fd_;
  uint64_t pos_ = 0;
  bool kernel_copy_ = true;  // until copy_file_range says the two files cannot use it
};

// Creates a folder with all missing parents (0777 less the umask).
Status make_dirs(const fs::path& dir);

// Copies reader to writer in 64 KiB chunks, testing the flag before every read and calling
// on_bytes after every chunk. Returns the bytes copied.
Result<uint64_t> copy_stream(ByteReader& reader, ByteWriter& writer, const CancelFlag& cancel,
                             const std::function<void(uint64_t)>& on_bytes);

// Appends [offset, offset + length) of `source` to `out` in steps of a few MiB, testing the flag
// before each and reporting each step's bytes. Returns the bytes copied: fewer only where the
// file ends.
Result<uint64_t> copy_range(const RandomAccessFile& source, uint64_t offset, uint64_t length, FileWriter& out,
                            const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes);

// Wraps a reader: fails with `cancelled` once the flag is up, reports every successful read's
// byte count.
class CountingReader : public ByteReader {
 public:
  CountingReader(ByteReader& inner, const CancelFlag& cancel, std::function<void(uint64_t)> on_bytes)
      : inner_(inner), cancel_(cancel), on_bytes_(std::move(on_bytes)) {}
  Result<size_t> read(uint8_t* buf, size_t n) override;

 private:
  ByteReader& inner_;
  const CancelFlag& cancel_;
  std::function<void(uint64_t)> on_bytes_;
};

// A path's text form, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& p);

}  // namespace vellox
