#include "util.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "charset.h"
#include "temp_names.h"

namespace vellox {

namespace {

Error io_errno(int err) { return Error::io(IoError::from_errno(err)); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

Status ByteReader::read_exact(uint8_t* buf, size_t n) {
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
Result<std::pair<int, uint64_t>> open_sized(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_errno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return io_errno(err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return io_errno(EISDIR);
  }
  return std::pair<int, uint64_t>{fd, static_cast<uint64_t>(st.st_size)};
}

}  // namespace

Result<RandomAccessFile> RandomAccessFile::open(const fs::path& path) { return open_parts({path}); }

Result<RandomAccessFile> RandomAccessFile::open_parts(const std::vector<fs::path>& parts, uint64_t skip) {
  RandomAccessFile file;  // closes what it holds on every early return
  for (const auto& part : parts) {
    auto opened = open_sized(part);
    if (!opened) return std::move(opened).error();
    auto [fd, length] = *opened;
    uint64_t cut = std::min(skip, length);
    skip -= cut;
    file.pieces_.push_back(Piece{fd, file.size_, cut, length - cut});
    file.size_ += length - cut;
  }
  return file;
}

RandomAccessFile::RandomAccessFile(RandomAccessFile&& o) noexcept
    : pieces_(std::move(o.pieces_)), size_(o.size_) {
  o.pieces_.clear();
  o.size_ = 0;
}
RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& o) noexcept {
  if (this != &o) {
    close_all();
    pieces_ = std::move(o.pieces_);
    size_ = o.size_;
    o.pieces_.clear();
    o.size_ = 0;
  }
  return *this;
}
RandomAccessFile::~RandomAccessFile() { close_all(); }

void RandomAccessFile::close_all() {
  for (Piece& p : pieces_) close_fd(p.fd);
  pieces_.clear();
}

std::vector<uint64_t> RandomAccessFile::part_starts() const {
  std::vector<uint64_t> starts;
  for (const Piece& p : pieces_) starts.push_back(p.start);
  if (starts.empty()) starts.push_back(0);
  return starts;
}

Result<size_t> RandomAccessFile::read_at(uint64_t offset, uint8_t* buf, size_t n) const {
  if (offset >= size_ || pieces_.empty()) return size_t{0};
  // The last piece starting at or before the offset (empty parts are passed over by the loop).
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                             [](uint64_t off, const Piece& p) { return off < p.start; });
  size_t piece = static_cast<size_t>(it - pieces_.begin()) - 1;
  size_t total = 0;
  while (total < n && piece < pieces_.size()) {
    const Piece& p = pieces_[piece];
    uint64_t at = offset + total;
    if (at >= p.start + p.length) {
      ++piece;
      continue;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(n - total, p.start + p.length - at));
    ssize_t r = ::pread(p.fd, buf + total, want, static_cast<off_t>(p.skip + (at - p.start)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return io_errno(errno);
    }
    if (r == 0) break;  // the part shrank since it was opened
    total += static_cast<size_t>(r);
  }
  return total;
}

Status RandomAccessFile::read_exact_at(uint64_t offset, uint8_t* buf, size_t n) const {
  if (offset > size_ || n > size_ - offset) return Error::corrupt("unexpected end of file");
  auto got = read_at(offset, buf, n);
  if (!got) return std::move(got).error();
  if (*got != n) return Error::corrupt("unexpected end of file");
  return {};
}

Result<size_t> SectionReader::read(uint8_t* buf, size_t n) {
  uint64_t left = end_ - pos_;
  if (n > left) n = static_cast<size_t>(left);
  if (n == 0) return size_t{0};
  auto got = file_->read_at(pos_, buf, n);
  if (!got) return got;
  if (*got == 0) return Error::corrupt("unexpected end of file");
  pos_ += *got;
  return got;
}

// ---- FileReader ----

Result<FileReader> FileReader::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_errno(errno);
  return FileReader(fd);
}
FileReader::FileReader(FileReader&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}
FileReader::~FileReader() { close_fd(fd_); }

Result<size_t> FileReader::read(uint8_t* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return io_errno(errno);
  }
}

// ---- FileWriter ----

Result<FileWriter> FileWriter::create(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_errno(errno);
  return FileWriter(fd);
}

Result<FileWriter> FileWriter::create_new(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return io_errno(errno);
  return FileWriter(fd);
}
FileWriter::FileWriter(FileWriter&& o) noexcept : fd_(o.fd_), pos_(o.pos_) { o.fd_ = -1; }
FileWriter& FileWriter::operator=(FileWriter&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    fd_ = o.fd_;
    pos_ = o.pos_;
    o.fd_ = -1;
  }
  return *this;
}
FileWriter::~FileWriter() { close_fd(fd_); }

Status FileWriter::write(const uint8_t* buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, buf, n);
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
    ssize_t w = ::pwrite(fd_, buf, n, static_cast<off_t>(offset));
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

Status FileWriter::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return io_errno(errno);
  return {};
}

Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::io(IoError::from_errno(ec.value()));
  return {};
}

// ---- TempOutput ----

TempOutput::TempOutput(fs::path temp, fs::path final_path, FileWriter file)
    : temp_(std::move(temp)), final_(std::move(final_path)), file_(std::make_unique<FileWriter>(std::move(file))) {}

TempOutput::TempOutput(TempOutput&& o) noexcept
    : temp_(std::move(o.temp_)),
      final_(std::move(o.final_)),
      committed_(o.committed_),
      unnamed_(o.unnamed_),
      file_(std::move(o.file_)) {
  o.temp_.clear();
  o.committed_ = true;  // the moved-from value owns nothing to delete
}

TempOutput::~TempOutput() {
  file_.reset();
  if (!committed_ && !unnamed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

namespace {

// ".{name}.vellox-tmp-{16 random hex digits}" beside `final_path`.
fs::path random_temp_beside(const fs::path& final_path) {
  std::string name = final_path.has_filename() ? path_text(final_path.filename()) : "archive";
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
    bits = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(::time(nullptr));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return final_path.parent_path() / ("." + name + ".vellox-tmp-" + hex);
}

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

}  // namespace

Result<TempOutput> TempOutput::replacing(const fs::path& existing) {
  struct stat st {};
  if (::stat(existing.c_str(), &st) != 0) return io_errno(errno);
  mode_t mode = st.st_mode & 07777;
  int fd = ::open(folder_of(existing).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  bool unnamed = fd >= 0;
  fs::path temp;
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return io_errno(errno);
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
      temp = random_temp_beside(existing);
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) return io_errno(errno);
    }
    if (fd < 0) return io_errno(EEXIST);
  }
  // Owner first (it may clear set-id bits), then the mode; an owner we may not give stays ours.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* not permitted for others' files: keep ours */ }
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    if (!unnamed) ::unlink(temp.c_str());
    return io_errno(err);
  }
  TempOutput out(std::move(temp), existing, FileWriter(fd));
  out.unnamed_ = unnamed;
  return out;
}

// Gives the unnamed file a random name beside the final one, created exclusively by the link.
Status TempOutput::link_unnamed() {
  std::string proc = "/proc/self/fd/" + std::to_string(file_->fd());
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = random_temp_beside(final_);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        ::linkat(file_->fd(), "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0) {
      temp_ = std::move(temp);
      unnamed_ = false;
      return {};
    }
    if (errno != EEXIST) return io_errno(errno);
  }
  return io_errno(EEXIST);
}

Result<std::pair<fs::path, FileWriter>> create_temporary(const fs::path& folder, std::string_view label) {
  remove_stale_temporaries(folder.empty() ? "." : folder.c_str());
  for (;;) {
    fs::path temp = folder / temporary_name(label);
    auto file = FileWriter::create_new(temp);
    if (file) return std::pair<fs::path, FileWriter>(std::move(temp), std::move(file).value());
    if (file.error().io_code() != EEXIST) return std::move(file).error();
  }
}

Result<TempOutput> TempOutput::create(const fs::path& final_path) {
  std::string name = final_path.has_filename() ? path_text(final_path.filename()) : "archive";
  auto made = create_temporary(final_path.parent_path(), name);
  if (!made) return std::move(made).error();
  return TempOutput(std::move(made->first), final_path, std::move(made->second));
}

Status TempOutput::commit(TempOutput out) {
  // `out` is dropped on return, which deletes the temporary unless the rename happened.
  if (out.unnamed_) VX_TRY(out.link_unnamed());
  if (auto closed = out.file_->close(); !closed) return closed;
  // rename() swaps the names in one step: there is no moment without a file at the final name.
  if (::rename(out.temp_.c_str(), out.final_.c_str()) != 0) return io_errno(errno);
  out.committed_ = true;
  return {};
}

// ---- copying and counting ----

Result<uint64_t> copy_stream(ByteReader& reader, ByteWriter& writer, const CancelFlag& cancel,
                             const std::function<void(uint64_t)>& on_bytes) {
  std::vector<uint8_t> buf(kChunk);
  uint64_t total = 0;
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    auto got = reader.read(buf.data(), buf.size());
    if (!got) return std::move(got).error();
    if (*got == 0) return total;
    VX_TRY(writer.write(buf.data(), *got));
    if (on_bytes) on_bytes(*got);
    total += *got;
  }
}

Result<size_t> CountingReader::read(uint8_t* buf, size_t n) {
  if (cancel_.load(std::memory_order_relaxed)) return Error::cancelled();
  auto got = inner_.read(buf, n);
  if (got && *got > 0 && on_bytes_) on_bytes_(*got);
  return got;
}

// ---- destination guard ----

Status check_dest_sources(const fs::path& dest, const std::vector<fs::path>& sources) {
  std::error_code ec;
  fs::path canon_dest = fs::canonical(dest, ec);
  if (ec) {
    canon_dest = dest;
    if (dest.has_filename()) {
      std::error_code pec;
      fs::path parent = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
      fs::path cp = fs::canonical(parent, pec);
      if (!pec) canon_dest = cp / dest.filename();
    }
  }
  for (const auto& src : sources) {
    std::error_code sec;
    fs::path canon_src = fs::canonical(src, sec);
    if (sec) continue;
    auto d = canon_dest.begin();
    bool inside = true;
    for (auto s = canon_src.begin(); s != canon_src.end(); ++s, ++d) {
      if (d == canon_dest.end() || *d != *s) {
        inside = false;
        break;
      }
    }
    if (inside) return Error::other("压缩包不能保存为源文件本身或源文件夹内：" + path_text(dest));
  }
  return {};
}

}  // namespace vellox
