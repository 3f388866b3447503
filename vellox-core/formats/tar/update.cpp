// Updating a tar-family archive: one pass through the decompressed stream. libarchive reads each
// entry and writes it back whole (owners, links, extended attributes) unless it is dropped, under
// its new path when renamed; new files follow; everything goes out in the archive's compression.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <unordered_map>

#include "text/charset.h"
#include "formats/tar/compressed_writer.h"
#include "formats/tar/prepared.h"
#include "formats/tar/tar_reader.h"
#include "pipeline/paths.h"
#include "platform/temp_output.h"
#include "update/update.h"
#include "util.h"

namespace vellox::editing {

namespace {

// libarchive's tar writer over one of our byte writers. It runs on the thread of the TarReader
// it copies from, whose UTF-8 locale lets PAX headers carry non-ASCII names.
class TarOut {
 public:
  explicit TarOut(ByteWriter& out) : out_(out), a_(archive_write_new()) {}
  ~TarOut() {
    if (a_) archive_write_free(a_);
  }
  TarOut(const TarOut&) = delete;
  TarOut& operator=(const TarOut&) = delete;

  Status open() {
    if (!a_) return Error::limit("libarchive: cannot allocate memory");
    archive_write_set_format_pax_restricted(a_);
    archive_write_set_bytes_in_last_block(a_, 1);
    if (archive_write_open(a_, this, nullptr, &TarOut::write_callback, nullptr) != ARCHIVE_OK) return failure();
    return {};
  }
  Status header(struct archive_entry* e) {
    if (archive_write_header(a_, e) < ARCHIVE_WARN) return failure();
    return {};
  }
  Status data(const uint8_t* p, size_t n) {
    if (archive_write_data(a_, p, n) < 0) return failure();
    return {};
  }
  // Writes the end-of-archive blocks.
  Status close() {
    if (archive_write_close(a_) != ARCHIVE_OK) return failure();
    return {};
  }

 private:
  static la_ssize_t write_callback(struct archive*, void* self, const void* buf, size_t n) {
    auto* t = static_cast<TarOut*>(self);
    auto written = t->out_.write(static_cast<const uint8_t*>(buf), n);
    if (!written) {
      t->sink_error_ = std::move(written).error();
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  }
  Error failure() {
    if (sink_error_) return *sink_error_;
    const char* msg = archive_error_string(a_);
    return Error::other(std::string("写入 tar 失败：") + (msg ? msg : "unknown"));
  }
  ByteWriter& out_;
  struct archive* a_;
  std::optional<Error> sink_error_;
};

struct EntryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<struct archive_entry, EntryFree>;

// Copies the data of the entry just read, or of a file from disk, chunk by chunk.
Status pour(ByteReader& in, TarOut& out, const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes) {
  std::vector<uint8_t> buf(kChunk);
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    auto got = in.read(buf.data(), buf.size());
    if (!got) return std::move(got).error();
    if (*got == 0) return {};
    VX_TRY(out.data(buf.data(), *got));
    on_bytes(*got);
  }
}

}  // namespace

Result<Summary> tar(const std::filesystem::path& archive, Format format, const UpdateOptions& options,
                    const Plan& plan, const CancelFlag& cancel, const ProgressSink& progress) {
  auto prepared = tar::prepare(archive, format);
  if (!prepared) return std::move(prepared).error();
  auto reader = tar::TarReader::open((*prepared)->reader());
  if (!reader) return std::move(reader).error();

  UpdateProgress counts(progress, plan.kept_files() + plan.added_files(), plan.added_bytes() + plan.kept_size());

  auto temp = TempOutput::replacing(archive);
  if (!temp) return std::move(temp).error();
  // From here every failure drops `temp`, and with it the new archive.
  auto compressed = tar::compressed_writer(temp->file(), format, options.level);
  if (!compressed) return std::move(compressed).error();
  TarOut out(**compressed);
  VX_TRY(out.open());

  // Hard links name their target by path: a renamed target takes its links along.
  std::unordered_map<std::string, std::string> moved_paths;
  for (uint64_t index = 0;; ++index) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    auto next = (*reader)->next();
    if (!next) return std::move(next).error();
    if (!*next) break;
    if (plan.drops(index)) continue;
    const tar::TarEntry& entry = **next;
    EntryPtr copy(archive_entry_clone((*reader)->current()));
    if (!copy) return Error::limit("libarchive: cannot allocate memory");
    // The data arrives with holes filled in; the writer leaves out again the runs the entry's
    // sparse map (kept from the original) calls holes, so a sparse member stays sparse.
    std::string shown = entry.path ? display_path(utf8_lossy(*entry.path)) : std::string();
    if (const std::string* moved = plan.new_path(index)) {
      moved_paths[shown] = *moved;
      std::string stored = entry.kind == tar::EntryKind::directory ? *moved + "/" : *moved;
      archive_entry_set_pathname(copy.get(), stored.c_str());
      shown = *moved;
    }
    if (const char* link = archive_entry_hardlink(copy.get())) {
      auto it = moved_paths.find(display_path(link));
      if (it != moved_paths.end()) archive_entry_set_hardlink(copy.get(), it->second.c_str());
    }
    VX_TRY(out.header(copy.get()));
    if (entry.kind == tar::EntryKind::regular)
      VX_TRY(pour((*reader)->data(), out, cancel, [&](uint64_t n) { counts.bytes(shown, n); }));
    if (entry.kind != tar::EntryKind::directory) counts.file_done(shown);
  }

  Summary summary;
  summary.warnings = plan.warnings();
  for (const NewItem& item : plan.added()) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    struct stat src {};
    int found = item.link_target ? ::lstat(item.source.c_str(), &src) : ::stat(item.source.c_str(), &src);
    if (found != 0) return Error::io(IoError::from_errno(errno, path_text(item.source)));
    EntryPtr e(archive_entry_new());
    if (!e) return Error::limit("libarchive: cannot allocate memory");
    std::string stored = item.is_dir ? item.path + "/" : item.path;
    archive_entry_set_pathname(e.get(), stored.c_str());
    if (item.link_target) {
      archive_entry_set_filetype(e.get(), AE_IFLNK);
      archive_entry_set_perm(e.get(), 0777);
      archive_entry_set_mtime(e.get(), src.st_mtime, 0);
      archive_entry_set_symlink(e.get(), item.link_target->c_str());
      VX_TRY(out.header(e.get()));
      continue;
    }
    archive_entry_set_filetype(e.get(), item.is_dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), src.st_mode & 07777);
    archive_entry_set_mtime(e.get(), src.st_mtime, 0);
    if (item.is_dir) {
      VX_TRY(out.header(e.get()));
      continue;
    }
    auto in = FileReader::open(item.source);
    if (!in) return std::move(in).error();
    // The header promises the size found now; a file that changes while it is read fails the update.
    archive_entry_set_size(e.get(), src.st_size);
    VX_TRY(out.header(e.get()));
    uint64_t written = 0;
    VX_TRY(pour(*in, out, cancel, [&](uint64_t n) {
      written += n;
      counts.bytes(item.path, n);
    }));
    if (written != static_cast<uint64_t>(src.st_size))
      return Error::io(IoError{EIO, path_text(item.source) + "：文件在压缩过程中大小改变了"});
    counts.file_done(item.path);
    summary.files += 1;
    summary.bytes += written;
  }
  VX_TRY(out.close());
  VX_TRY((*compressed)->finish());
  compressed->reset();
  reader->reset();
  prepared->reset();
  VX_TRY(TempOutput::commit(std::move(temp).value(), cancel));
  return summary;
}

}  // namespace vellox::editing
