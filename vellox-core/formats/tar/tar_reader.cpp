#include "formats/tar/tar_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cerrno>

namespace vellox::tar {

// libarchive converts PAX paths (UTF-8) into the thread's locale charset; in the "C" locale that
// conversion fails for every non-ASCII name. Under C.UTF-8 PAX paths arrive unchanged, and
// ustar/GNU names are passed through as raw bytes either way.
class TarReader::LocaleScope {
 public:
  LocaleScope() {
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8_) previous_ = uselocale(utf8_);
  }
  ~LocaleScope() {
    if (!utf8_) return;
    uselocale(previous_);
    freelocale(utf8_);
  }

 private:
  locale_t utf8_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

class TarReader::DataReader : public ByteReader {
 public:
  explicit DataReader(TarReader& owner) : owner_(owner) {}
  Result<size_t> read(uint8_t* buf, size_t n) override {
    la_ssize_t got = archive_read_data(owner_.archive_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    // The decompressed stream's own failure (a bad checksum, a read error, cancellation) is the
    // real one; otherwise the tar data itself is damaged (cut short).
    if (owner_.source_error_) return *owner_.source_error_;
    const char* msg = archive_error_string(owner_.archive_);
    return Error::corrupt(msg ? msg : "tar data cannot be read");
  }

 private:
  TarReader& owner_;
};

ByteReader& TarReader::data() { return *data_; }

Result<std::optional<DataBlock>> TarReader::next_block() {
  const void* bytes = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int rc = archive_read_data_block(archive_, &bytes, &size, &offset);
  if (rc == ARCHIVE_EOF) return std::optional<DataBlock>{};
  if (rc < ARCHIVE_WARN || offset < 0) {
    if (source_error_) return *source_error_;
    const char* msg = archive_error_string(archive_);
    return Error::corrupt(msg ? msg : "tar data cannot be read");
  }
  return std::optional<DataBlock>(DataBlock{static_cast<uint64_t>(offset), static_cast<const uint8_t*>(bytes), size});
}

TarReader::TarReader(ByteReader& source)
    : locale_(std::make_unique<LocaleScope>()), source_(source), buf_(kChunk), data_(std::make_unique<DataReader>(*this)) {}

TarReader::~TarReader() {
  if (archive_) archive_read_free(archive_);
}

long TarReader::read_callback(struct archive* a, void* self, const void** buf) {
  auto* r = static_cast<TarReader*>(self);
  auto got = r->source_.read(r->buf_.data(), r->buf_.size());
  if (!got) {
    r->source_error_ = got.error();
    archive_set_error(a, EIO, "%s", got.error().text().c_str());
    return -1;
  }
  *buf = r->buf_.data();
  return static_cast<long>(*got);
}

Result<std::unique_ptr<TarReader>> TarReader::open(ByteReader& source) {
  std::unique_ptr<TarReader> r(new TarReader(source));
  r->archive_ = archive_read_new();
  if (!r->archive_) return Error::limit("libarchive: cannot allocate memory");
  archive_read_support_format_tar(r->archive_);
  // An empty stream holds no entries (an empty tar.gz is legal); the tar reader alone refuses it.
  archive_read_support_format_empty(r->archive_);
  if (archive_read_open(r->archive_, r.get(), nullptr, &TarReader::read_callback, nullptr) != ARCHIVE_OK)
    return r->failure("tar stream cannot be opened");
  return r;
}

Error TarReader::failure(const char* fallback) {
  finished_ = true;
  if (source_error_ && (source_error_->kind() == Error::Kind::limit || source_error_->kind() == Error::Kind::corrupt))
    return *source_error_;
  const char* msg = archive_error_string(archive_);
  return Error::corrupt(msg ? msg : fallback);
}

Result<std::optional<TarEntry>> TarReader::next() {
  if (finished_) return std::optional<TarEntry>{};
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(archive_, &e);
  if (rc == ARCHIVE_EOF) {
    finished_ = true;
    return std::optional<TarEntry>{};
  }
  if (rc < ARCHIVE_WARN) return failure("tar header cannot be read");
  current_ = e;
  TarEntry entry;
  if (const char* p = archive_entry_pathname(e)) entry.path = p;
  if (const char* target = archive_entry_hardlink(e)) {
    entry.kind = EntryKind::hardlink;
    entry.link_target = target;
  } else {
    switch (archive_entry_filetype(e)) {
      case AE_IFREG: entry.kind = EntryKind::regular; break;
      case AE_IFDIR: entry.kind = EntryKind::directory; break;
      case AE_IFLNK: entry.kind = EntryKind::symlink; break;
      default: entry.kind = EntryKind::other; break;
    }
  }
  if (archive_entry_size_is_set(e) && archive_entry_size(e) >= 0) entry.size = static_cast<uint64_t>(archive_entry_size(e));
  if (archive_entry_mtime_is_set(e)) entry.mtime = static_cast<int64_t>(archive_entry_mtime(e));
  entry.mode = static_cast<uint32_t>(archive_entry_perm(e));
  return std::optional<TarEntry>(std::move(entry));
}

}  // namespace vellox::tar
