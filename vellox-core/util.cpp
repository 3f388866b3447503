/*
 * POSIX file input and output for the rest of the core. It provides readers that loop until the
 * requested bytes arrive, and a RandomAccessFile that joins several part files into one offset
 * space. A FileWriter tracks its own position and can copy from other descriptors. Copy helpers
 * check a cancel flag and report bytes as they go. System calls interrupted by a signal are
 * retried, and every other errno becomes an io error. RandomAccessFile's reads and copies share
 * one walker over the parts, so both split a request at part boundaries the same way.
 */
#include "util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>

#include "text/charset.h"

namespace vellox {

namespace {

Error io_errno(int err) { return Error::io(IoError::from_errno(err)); }

}  // namespace

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

Status ByteReader::read_exact(uint8_t* buf, size_t n) {
  // Short reads just loop, but a zero-byte read before n is met counts as truncated data.
  while (n > 0) {
    auto got = read(buf, n);
    if (!got) return std::move(got).error();
    if (*got == 0) return Error::corrupt("unexpected end of data");
    buf += *got;
    n -= *got;
  }
  return {};
}

// ---- RandomAccessFile ----

namespace {

// Opens a regular file for reading and tells its size.
Result<std::pair<UniqueFd, uint64_t>> open_sized(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started later.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return io_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_errno(errno);
  // Opening a folder read-only succeeds, so a folder is refused here by hand with EISDIR.
  if (S_ISDIR(st.st_mode)) return io_errno(EISDIR);
  return std::pair<UniqueFd, uint64_t>{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

}  // namespace

Result<RandomAccessFile> RandomAccessFile::open(const fs::path& path) { return open_parts({path}); }

Result<RandomAccessFile> RandomAccessFile::open_parts(const std::vector<fs::path>& parts, uint64_t skip) {
  RandomAccessFile file;  // closes what it holds on every early return
  // skip is taken from the front of the joined parts, and each piece starts at the size joined so
  // far. Example: parts of 100 and 50 bytes with skip 120 give an empty first piece (cut 100) and
  // a second piece with cut 20 and length 30.
  for (const auto& part : parts) {
    auto opened = open_sized(part);
    if (!opened) return std::move(opened).error();
    auto& [fd, length] = *opened;
    uint64_t cut = std::min(skip, length);
    skip -= cut;
    uint64_t start = file.size();
    file.pieces_.push_back(Piece{std::move(fd), start, cut, length - cut});
  }
  return file;
}

std::vector<uint64_t> RandomAccessFile::part_starts() const {
  std::vector<uint64_t> starts;
  for (const Piece& p : pieces_) starts.push_back(p.start);
  // Empty parts still get a start. With no parts, the single start 0 keeps callers from seeing an
  // empty list.
  if (starts.empty()) starts.push_back(0);
  return starts;
}

// Calls `part(fd, file_offset, n)` for each stretch of [offset, offset + n) that lies in one part,
// in order, while it answers the whole stretch; returns the bytes answered.
template <class Part>
Result<size_t> RandomAccessFile::each_part(uint64_t offset, size_t n, Part&& part) const {
  // Offsets at or past the end read nothing.
  if (offset >= size() || pieces_.empty()) return size_t{0};
  // The last piece starting at or before the offset (empty parts are passed over by the loop).
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                             [](uint64_t off, const Piece& p) { return off < p.start; });
  // With offset below size(), some piece starts at or before it, so the iterator is past begin and
  // subtracting one gives a valid index.
  size_t piece = static_cast<size_t>(it - pieces_.begin()) - 1;
  size_t total = 0;
  while (total < n && piece < pieces_.size()) {
    const Piece& p = pieces_[piece];
    uint64_t at = offset + total;
    // Empty pieces, and a piece whose bytes are used up, hand over to the next piece.
    if (at >= p.start + p.length) {
      ++piece;
      continue;
    }
    // Each call asks for no more than remains in this piece. Example: with pieces of 100 bytes at
    // 0 and 50 at 100, reading 30 bytes at 90 asks 10 from the first piece, then 20 from the
    // second at its skip.
    size_t want = static_cast<size_t>(std::min<uint64_t>(n - total, p.start + p.length - at));
    // total is passed so that the callback knows where in the caller's buffer this stretch
    // belongs.
    Result<size_t> got = part(p.fd.get(), p.skip + (at - p.start), want, total);
    if (!got) return std::move(got).error();
    if (*got == 0) break;  // the part shrank since it was opened
    total += *got;
  }
  return total;
}

Result<size_t> RandomAccessFile::read_at(uint64_t offset, uint8_t* buf, size_t n) const {
  // A short pread is not an error: each_part asks again from where it stopped.
  return each_part(offset, n, [buf](int fd, uint64_t at, size_t want, size_t done) -> Result<size_t> {
    for (;;) {
      ssize_t r = ::pread(fd, buf + done, want, static_cast<off_t>(at));
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return io_errno(errno);
    }
  });
}

Result<size_t> RandomAccessFile::copy_at(uint64_t offset, size_t n, FileWriter& out) const {
  // Same split, but each stretch is appended to out straight from the part's descriptor.
  return each_part(offset, n, [&out](int fd, uint64_t at, size_t want, size_t) { return out.append_from(fd, at, want); });
}

Status RandomAccessFile::read_exact_at(uint64_t offset, uint8_t* buf, size_t n) const {
  // Compares n with size() - offset rather than adding, so a huge offset or length cannot
  // overflow. A range past the end is refused without reading.
  if (offset > size() || n > size() - offset) return Error::corrupt("unexpected end of file");
  auto got = read_at(offset, buf, n);
  if (!got) return std::move(got).error();
  if (*got != n) return Error::corrupt("unexpected end of file");
  return {};
}

Result<size_t> SectionReader::read(uint8_t* buf, size_t n) {
  uint64_t left = end_ - pos_;
  // Reads are clamped to the section's end. Inside the section, a zero from the file is
  // corruption, because those bytes were expected.
  if (n > left) n = static_cast<size_t>(left);
  if (n == 0) return size_t{0};
  auto got = file_->read_at(pos_, buf, n);
  if (!got) return got;
  if (*got == 0) return Error::corrupt("unexpected end of file");
  pos_ += *got;
  return got;
}

Result<size_t> MemoryReader::read(uint8_t* buf, size_t n) {
  // Copies at most what remains and returns 0 at the end.
  n = std::min(n, remaining());
  std::copy_n(bytes_.data() + at_, n, buf);
  at_ += n;
  return n;
}

// ---- FileReader ----

Result<FileReader> FileReader::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_errno(errno);
  return FileReader(fd);
}

Result<size_t> FileReader::read(uint8_t* buf, size_t n) {
  for (;;) {
    // Retries only on EINTR. A zero is returned as is, for the caller to treat as the end.
    ssize_t r = ::read(fd_.get(), buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return io_errno(errno);
  }
}

// ---- FileWriter ----

Result<FileWriter> FileWriter::create(const fs::path& path) {
  // Truncates an existing file at the path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_errno(errno);
  return FileWriter(fd);
}

Result<FileWriter> FileWriter::create_new(const fs::path& path) {
  // Fails if anything already has the name, a symbolic link included.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return io_errno(errno);
  return FileWriter(fd);
}

Status FileWriter::write(const uint8_t* buf, size_t n) {
  while (n > 0) {
    // Loops over short writes and advances pos_. write_at leaves pos_ alone, since pwrite does not
    // move the file position.
    ssize_t w = ::write(fd_.get(), buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return io_errno(errno);
    }
    buf += w;
    n -= static_cast<size_t>(w);
    pos_ += static_cast<uint64_t>(w);
  }
  return {};
}

Status FileWriter::write_at(uint64_t offset, const uint8_t* buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd_.get(), buf, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return io_errno(errno);
    }
    buf += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return {};
}

Result<size_t> FileWriter::append_from(int fd, uint64_t offset, size_t n) {
  size_t total = 0;
  // Tries copy_file_range first. On the listed errors kernel_copy_ stays false for the writer's
  // life, and the rest goes through a buffer.
  while (total < n && kernel_copy_) {
    loff_t from = static_cast<loff_t>(offset + total);
    // No output offset: the kernel writes at the file's own position and moves it, as write does.
    ssize_t got = ::copy_file_range(fd, &from, fd_.get(), nullptr, n - total, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Files on different file systems (or systems without the call) take the buffered way.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
        kernel_copy_ = false;
        break;
      }
      return io_errno(errno);
    }
    // A zero from either route means the source ended early, and the count so far is returned.
    if (got == 0) return total;
    total += static_cast<size_t>(got);
    pos_ += static_cast<uint64_t>(got);
  }
  // The buffer is no bigger than what remains, and at most kChunk.
  std::vector<uint8_t> buf(std::min(n - total, kChunk));
  while (total < n) {
    ssize_t got = ::pread(fd, buf.data(), std::min(n - total, buf.size()), static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_errno(errno);
    }
    if (got == 0) break;
    VX_TRY(write(buf.data(), static_cast<size_t>(got)));
    total += static_cast<size_t>(got);
  }
  return total;
}

Status FileWriter::close() {
  // An error from close is reported like any other io error.
  if (int err = fd_.close(); err != 0) return io_errno(err);
  return {};
}

Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  // create_directories succeeds when the folder already exists.
  fs::create_directories(dir, ec);
  if (ec) return Error::io(IoError::from_errno(ec.value()));
  return {};
}

// ---- copying and counting ----

Result<uint64_t> copy_stream(ByteReader& reader, ByteWriter& writer, const CancelFlag& cancel,
                             const std::function<void(uint64_t)>& on_bytes) {
  // Not zeroed: archives of many tiny entries call this once per entry.
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  uint64_t total = 0;
  for (;;) {
    // Cancellation is checked before each chunk, so it takes effect within one chunk.
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    auto got = reader.read(buf.get(), kChunk);
    if (!got) return std::move(got).error();
    // A zero read is the end of the reader, and the bytes copied so far are the result.
    if (*got == 0) return total;
    VX_TRY(writer.write(buf.get(), *got));
    if (on_bytes) on_bytes(*got);
    total += *got;
  }
}

Result<uint64_t> copy_range(const RandomAccessFile& source, uint64_t offset, uint64_t length, FileWriter& out,
                            const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes) {
  // Big enough that the calls cost nothing, small enough that progress and cancellation stay prompt.
  constexpr uint64_t kStep = uint64_t{4} << 20;
  uint64_t total = 0;
  while (total < length) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    // Asks for at most 4 MiB per call. A source that ends early stops the loop, so the result can
    // be less than length and callers must compare.
    auto got = source.copy_at(offset + total, static_cast<size_t>(std::min(kStep, length - total)), out);
    if (!got) return std::move(got).error();
    if (*got == 0) break;
    if (on_bytes) on_bytes(*got);
    total += *got;
  }
  return total;
}

Result<size_t> CountingReader::read(uint8_t* buf, size_t n) {
  // Cancellation is checked on every read, and only reads that returned bytes are reported.
  if (cancel_.load(std::memory_order_relaxed)) return Error::cancelled();
  auto got = inner_.read(buf, n);
  if (got && *got > 0 && on_bytes_) on_bytes_(*got);
  return got;
}

// ---- destination guard ----


}  // namespace vellox
