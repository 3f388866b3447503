#include "platform/temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/temp_names.h"

namespace vellox {

namespace {

Error io_errno(int err) { return Error::io(IoError::from_errno(err)); }

}  // namespace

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

// ".{name}.vellox-tmp-{pid}-{random}" beside `final_path`: the process id lets a later operation
// in the folder remove it once this process is gone, even killed.
fs::path temp_beside(const fs::path& final_path) {
  std::string name = final_path.has_filename() ? path_text(final_path.filename()) : "archive";
  return final_path.parent_path() / temporary_name(name);
}

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

}  // namespace

Result<TempOutput> TempOutput::replacing(const fs::path& existing) {
  struct stat st {};
  if (::stat(existing.c_str(), &st) != 0) return io_errno(errno);
  mode_t mode = st.st_mode & 07777;
  remove_stale_temporaries(folder_of(existing).c_str());
  int fd = open_unnamed(AT_FDCWD, folder_of(existing).c_str(), 0600);
  bool unnamed = fd >= 0;
  fs::path temp;
  if (!unnamed) {
    if (errno != EOPNOTSUPP) return io_errno(errno);
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
      temp = temp_beside(existing);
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
Status TempOutput::name_unnamed() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = temp_beside(final_);
    if (link_unnamed(file_->fd(), AT_FDCWD, temp.c_str())) {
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

Status TempOutput::commit(TempOutput out, const CancelFlag& cancel) {
  // `out` is dropped on return, which deletes the temporary unless the rename happened.
  if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
  if (out.unnamed_) VX_TRY(out.name_unnamed());
  if (auto closed = out.file_->close(); !closed) return closed;
  // rename() swaps the names in one step: there is no moment without a file at the final name.
  if (::rename(out.temp_.c_str(), out.final_.c_str()) != 0) return io_errno(errno);
  out.committed_ = true;
  return {};
}

}  // namespace vellox
