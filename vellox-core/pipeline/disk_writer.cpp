#include "pipeline/disk_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pipeline/paths.h"
#include "platform/temp_names.h"

namespace vellox {

namespace {

// What one name component and one whole path may hold on Linux (NAME_MAX, PATH_MAX less the NUL).
constexpr size_t kNameMax = 255;
constexpr size_t kPathMax = 4095;

Error io_errno(int err) { return Error::io(IoError::from_errno(err)); }

bool name_too_long(std::string_view relative) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash - start > kNameMax) return true;
    start = slash + 1;
  }
  return false;
}

// An O_PATH descriptor of the folder `name` inside `at`, never through a link; -1 with errno set.
int open_folder(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// An entry that needs a folder where a file is, or a file where a folder is, is skipped alone:
// the rest of the archive still goes out.
std::string conflict_warning(const std::string& entry, std::string_view in_the_way, int err) {
  return "跳过路径冲突的条目 " + entry + "：" + std::string(in_the_way) + " " + IoError::from_errno(err).message;
}

bool is_link(int at, const std::string& name) {
  struct stat st {};
  return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// ---- EntryFile ----

EntryFile::EntryFile(EntryFile&& o) noexcept
    : folder_(std::move(o.folder_)), temp_(std::exchange(o.temp_, {})), name_(std::move(o.name_)),
      replace_(o.replace_), opened_(o.opened_), anonymous_(o.anonymous_), ends_in_hole_(o.ends_in_hole_),
      closed_(o.closed_), file_(std::move(o.file_)) {}

EntryFile::~EntryFile() {
  file_.reset();  // an anonymous temporary goes with its last descriptor
  if (!temp_.empty()) ::unlinkat(folder_->get(), temp_.c_str(), 0);
}

Status EntryFile::open() {
  if (opened_) return {};
  file_.reset(open_unnamed(folder_->get(), ".", 0666));
  if (file_.valid()) {
    opened_ = anonymous_ = true;
    return {};
  }
  if (errno != EOPNOTSUPP) return io_errno(errno);
  return open_named();
}

Status EntryFile::open_named() {
  for (;;) {
    std::string temp = temporary_name("");
    file_.reset(::openat(folder_->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file_.valid()) {
      temp_ = std::move(temp);
      opened_ = true;
      return {};
    }
    if (errno != EEXIST) return io_errno(errno);
  }
}

Status EntryFile::write(const uint8_t* buf, size_t n) {
  if (!opened_) VX_TRY(open());
  while (n > 0) {
    ssize_t w = ::write(file_.get(), buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return io_errno(errno);
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

Status EntryFile::skip(uint64_t n) {
  if (n == 0) return {};
  if (!opened_) VX_TRY(open());
  if (::lseek(file_.get(), static_cast<off_t>(n), SEEK_CUR) < 0) return io_errno(errno);
  ends_in_hole_ = true;
  return {};
}

Status EntryFile::link_to(int target_folder, const std::string& target, int source, const CancelFlag& cancel,
                          uint64_t& copy_allowance) {
  VX_TRY(open_named());
  int at = folder_->get();
  // The empty temporary gives its private name to the link, which then moves into place like any file.
  file_.reset();
  if (::unlinkat(at, temp_.c_str(), 0) != 0) return io_errno(errno);
  if (::linkat(target_folder, target.c_str(), at, temp_.c_str(), 0) == 0) return finish();
  struct stat st {};
  if (::fstat(source, &st) != 0) return io_errno(errno);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > copy_allowance) {
    temp_.clear();  // unlinked above, not made again
    return Error::limit("硬链接只能以复制代替，复制的数据超出上限（压缩包大小的 4096 倍）");
  }
  copy_allowance -= size;
  file_.reset(::openat(at, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file_.valid()) {
    int err = errno;
    temp_.clear();  // the name is no longer ours
    return io_errno(err);
  }
  std::vector<uint8_t> buf(kChunk);
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    ssize_t got = ::read(source, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return io_errno(errno);
    if (got == 0) break;
    VX_TRY(write(buf.data(), static_cast<size_t>(got)));
  }
  return finish();
}

Status EntryFile::symlink_to(const std::string& target) {
  VX_TRY(open_named());
  int at = folder_->get();
  // As for a hard link: the private name goes to the link, which then moves into place.
  file_.reset();
  if (::unlinkat(at, temp_.c_str(), 0) != 0) return io_errno(errno);
  if (::symlinkat(target.c_str(), at, temp_.c_str()) != 0) {
    int err = errno;
    temp_.clear();
    return io_errno(err);
  }
  closed_ = true;
  return finish();
}

Status EntryFile::close() {
  if (closed_) return {};
  VX_TRY(open());  // an empty file has had no write to make it
  if (ends_in_hole_) {
    // A file that ends in a hole gets its full size only from the length, not from a write.
    off_t end = ::lseek(file_.get(), 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(file_.get(), end) != 0) return io_errno(errno);
  }
  if (anonymous_) {
    // It stays open until it has a name. Closing a second descriptor runs the same flush as the
    // last close, where a late write error would show.
    int check = ::dup(file_.get());
    if (check < 0 || ::close(check) != 0) return io_errno(errno);
  } else if (file_.valid()) {
    if (int err = file_.close(); err != 0) return io_errno(err);
  }
  closed_ = true;
  return {};
}

Status EntryFile::finish() {
  VX_TRY(close());
  int at = folder_->get();
  if (anonymous_) {
    // linkat never replaces: a name that appeared since the entry began fails it, as below.
    if (!replace_) {
      if (!link_unnamed(file_.get(), at, name_.c_str())) return io_errno(errno);
      file_.reset();
      anonymous_ = false;
      return {};
    }
    // Replacing takes a private name first, then moves over the old file in one step.
    for (;;) {
      std::string temp = temporary_name("");
      if (link_unnamed(file_.get(), at, temp.c_str())) {
        temp_ = std::move(temp);
        break;
      }
      if (errno != EEXIST) return io_errno(errno);
    }
    file_.reset();
    anonymous_ = false;
  }
  // A name that was free when the entry began must not silently replace what appeared since.
  int moved = replace_ ? ::renameat(at, temp_.c_str(), at, name_.c_str())
                       : ::renameat2(at, temp_.c_str(), at, name_.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && !replace_ && errno == EINVAL)  // a file system without RENAME_NOREPLACE
    moved = ::renameat(at, temp_.c_str(), at, name_.c_str());
  if (moved != 0) return io_errno(errno);
  // Renaming onto another name of the same file (a hard link to a file that is already a link of
  // it, as a tar naming a file twice makes) succeeds without moving anything.
  if (replace_) ::unlinkat(at, temp_.c_str(), 0);
  temp_.clear();
  return {};
}

// ---- DiskWriter ----

Result<DiskWriter> DiskWriter::open(const fs::path& dest, OverwritePolicy policy) {
  VX_TRY(make_dirs(dest));
  UniqueFd fd(::open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return io_errno(errno);
  remove_stale_temporaries(fd.get());
  std::string text = dest.native();
  return DiskWriter(std::make_shared<const UniqueFd>(std::move(fd)), std::move(text), policy);
}

std::optional<EntryPath> DiskWriter::admit(std::string name, std::vector<std::string>& warnings) const {
  auto relative = sanitize(name);
  if (!relative) {
    warnings.push_back("跳过不安全路径 " + name + ": " + relative.error().display());
    return std::nullopt;
  }
  if (name_too_long(*relative) || dest_text_.size() + 1 + relative->size() > kPathMax) {
    warnings.push_back("跳过过长的路径：" + name);
    return std::nullopt;
  }
  return EntryPath{std::move(name), std::move(relative).value()};
}

Result<DiskWriter::Folder> DiskWriter::enter(std::string_view relative, const EntryPath& entry,
                                             std::vector<std::string>& warnings) {
  if (relative.empty()) return Folder{dest_};
  if (last_folder_ && relative == last_relative_) return Folder{last_folder_};
  std::shared_ptr<const UniqueFd> at = dest_;
  size_t start = 0;
  while (start < relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string part(relative.substr(start, slash - start));
    start = slash + 1;
    // sanitize() leaves neither empty parts nor "." or ".."; a caller that did not use it fails here.
    if (part.empty() || part == "." || part == "..") return Error::unsafe_path(std::string(relative));
    UniqueFd next(open_folder(at->get(), part));
    if (!next.valid() && errno == ENOENT) {
      if (::mkdirat(at->get(), part.c_str(), 0777) != 0 && errno != EEXIST) return io_errno(errno);
      next.reset(open_folder(at->get(), part));
    }
    if (!next.valid()) {
      int err = errno;
      if ((err == ELOOP || err == ENOTDIR) && is_link(at->get(), part)) {
        std::string link(relative.substr(0, slash));
        warnings.push_back("跳过不安全路径 " + entry.name + ": " +
                           Error::unsafe_path(link + " 是符号链接").display());
        return Folder{nullptr};
      }
      if (err == ENOTDIR) {
        warnings.push_back(conflict_warning(entry.name, relative.substr(0, slash), err));
        return Folder{nullptr};
      }
      return io_errno(err);
    }
    at = std::make_shared<const UniqueFd>(std::move(next));
  }
  last_relative_ = std::string(relative);
  last_folder_ = at;
  return Folder{at};
}

Status DiskWriter::make_folder(const EntryPath& entry, std::vector<std::string>& warnings) {
  auto folder = enter(entry.relative, entry, warnings);
  if (!folder) return std::move(folder).error();
  return {};
}

Result<std::optional<EntryFile>> DiskWriter::create_file(const EntryPath& entry, std::vector<std::string>& warnings) {
  size_t slash = entry.relative.rfind('/');
  std::string_view parent = slash == std::string::npos ? std::string_view() : std::string_view(entry.relative).substr(0, slash);
  std::string name = slash == std::string::npos ? entry.relative : entry.relative.substr(slash + 1);
  auto folder = enter(parent, entry, warnings);
  if (!folder) return std::move(folder).error();
  if (!folder->fd) return std::optional<EntryFile>();
  int at = folder->fd->get();

  bool replace = false;
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Never write through a link that is already there: it may point anywhere.
    if (S_ISLNK(st.st_mode)) {
      warnings.push_back("跳过已存在的符号链接：" + entry.name);
      return std::optional<EntryFile>();
    }
    if (policy_ == OverwritePolicy::skip) return std::optional<EntryFile>();
    if (policy_ == OverwritePolicy::overwrite) {
      if (S_ISDIR(st.st_mode)) {
        warnings.push_back(conflict_warning(entry.name, entry.relative, EISDIR));
        return std::optional<EntryFile>();
      }
      replace = true;
    } else {
      std::string free;
      for (int i = 1; i <= kKeepBothTries && free.empty(); ++i) {
        std::string candidate = keep_both_name(fs::path(name), i);
        // A dangling link is not a free name either.
        if (::fstatat(at, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) free = std::move(candidate);
      }
      if (free.empty()) return std::optional<EntryFile>();
      name = std::move(free);
    }
  }

  return std::optional<EntryFile>(EntryFile(folder->fd, std::move(name), replace));
}

Result<bool> DiskWriter::create_hard_link(const EntryPath& entry, const std::string& target, const CancelFlag& cancel,
                                          uint64_t& copy_allowance, std::vector<std::string>& warnings) {
  auto out = create_file(entry, warnings);
  if (!out) return std::move(out).error();
  if (!*out) return false;
  size_t slash = target.rfind('/');
  std::string_view parent = slash == std::string::npos ? std::string_view() : std::string_view(target).substr(0, slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  auto folder = enter(parent, entry, warnings);
  if (!folder) return std::move(folder).error();
  if (!folder->fd) return false;
  UniqueFd source(::openat(folder->fd->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!source.valid() || ::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    warnings.push_back("跳过硬链接 " + entry.name + "：链接目标已不是普通文件：" + target);
    return false;
  }
  if (auto linked = (*out)->link_to(folder->fd->get(), name, source.get(), cancel, copy_allowance); !linked) {
    if (linked.error().kind() == Error::Kind::limit) return Error::limit(linked.error().text() + "：" + entry.name);
    return std::move(linked).error();
  }
  return true;
}

Result<bool> DiskWriter::create_symlink(const EntryPath& entry, const std::string& target,
                                        std::vector<std::string>& warnings) {
  if (!link_stays_inside(entry.relative, target)) {
    warnings.push_back("跳过符号链接：" + entry.name);
    return false;
  }
  auto out = create_file(entry, warnings);
  if (!out) return std::move(out).error();
  if (!*out) return false;
  VX_TRY((*out)->symlink_to(target));
  return true;
}

}  // namespace vellox
