#include "formats/tar/tar_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/tar/cpio_guard.h"
#include "formats/tar/rpm_payload.h"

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
    if (got > 0) owner_.delivered_ += static_cast<uint64_t>(got);
    if (got == 0 && owner_.ended_early()) return Error::corrupt("entry data ends early");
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
  if (rc == ARCHIVE_EOF) {
    if (ended_early()) return Error::corrupt("entry data ends early");
    return std::optional<DataBlock>{};
  }
  if (rc < ARCHIVE_WARN || offset < 0) {
    if (source_error_) return *source_error_;
    const char* msg = archive_error_string(archive_);
    return Error::corrupt(msg ? msg : "tar data cannot be read");
  }
  delivered_ = std::max(delivered_, static_cast<uint64_t>(offset) + size);
  return std::optional<DataBlock>(DataBlock{static_cast<uint64_t>(offset), static_cast<const uint8_t*>(bytes), size});
}

bool TarReader::ended_early() const {
  return !tar_ && current_kind_ == EntryKind::regular && delivered_ < current_size_;
}

TarReader::TarReader(ByteReader& source)
    : locale_(std::make_unique<LocaleScope>()), input_(&source), buf_(kChunk), data_(std::make_unique<DataReader>(*this)) {}

TarReader::~TarReader() {
  if (archive_) archive_read_free(archive_);
}

long TarReader::read_callback(struct archive* a, void* self, const void** buf) {
  auto* r = static_cast<TarReader*>(self);
  auto got = r->input_->read(r->buf_.data(), r->buf_.size());
  if (!got) {
    r->source_error_ = got.error();
    archive_set_error(a, EIO, "%s", got.error().text().c_str());
    return -1;
  }
  *buf = r->buf_.data();
  return static_cast<long>(*got);
}

namespace {

// Exactly the one format the probe found, so libarchive never takes a file for another. True
// for tar (whatever compressed it), false for the formats read only through libarchive.
bool support(struct archive* a, Format format) {
  switch (format) {
    case Format::iso: archive_read_support_format_iso9660(a); return false;
    case Format::cab: archive_read_support_format_cab(a); return false;
    case Format::lha: archive_read_support_format_lha(a); return false;
    case Format::cpio: archive_read_support_format_cpio(a); return false;
    case Format::ar: archive_read_support_format_ar(a); return false;
    case Format::xar: archive_read_support_format_xar(a); return false;
    case Format::rpm: archive_read_support_format_cpio(a); return false;  // its payload, unwrapped by us
    default:
      archive_read_support_format_tar(a);
      // An empty stream holds no entries (an empty tar.gz is legal); the tar reader alone refuses it.
      archive_read_support_format_empty(a);
      return true;
  }
}

}  // namespace

Result<std::unique_ptr<TarReader>> TarReader::open(ByteReader& source, Format format) {
  std::unique_ptr<TarReader> r(new TarReader(source));
  r->archive_ = archive_read_new();
  if (!r->archive_) return Error::limit("libarchive: cannot allocate memory");
  r->tar_ = support(r->archive_, format);
  if (format == Format::rpm) {
    auto payload = rpm_payload(std::make_unique<BorrowedReader>(source));
    if (!payload) return std::move(payload).error();
    r->payload_ = std::move(payload).value();
    r->input_ = r->payload_.get();
  }
  if (format == Format::cpio || format == Format::rpm) {
    r->guard_ = std::make_unique<CpioNameGuard>(*r->input_);
    r->input_ = r->guard_.get();
  }
  // libarchive copies every extent that straddles two reads into a buffer of its own: reading a
  // disc image in 1 MiB pieces instead of 64 KiB ones spares most of those copies (a third of the
  // time of extracting an ISO).
  if (!r->tar_) r->buf_.resize(std::size_t{1} << 20);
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
  // A disc image's root folder comes as "."; it is no entry of the archive.
  while (!tar_ && rc >= ARCHIVE_WARN && archive_entry_pathname(e) && std::strcmp(archive_entry_pathname(e), ".") == 0)
    rc = archive_read_next_header(archive_, &e);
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
      case AE_IFLNK:
        entry.kind = EntryKind::symlink;
        if (const char* target = archive_entry_symlink(e)) entry.link_target = target;
        break;
      // ar members (deterministic GNU ar writes bare permissions) and some cabinets carry no
      // file type at all: their data makes them files, as bsdtar writes them.
      case 0: entry.kind = tar_ ? EntryKind::other : EntryKind::regular; break;
      default: entry.kind = EntryKind::other; break;
    }
  }
  if (archive_entry_size_is_set(e) && archive_entry_size(e) >= 0) entry.size = static_cast<uint64_t>(archive_entry_size(e));
  if (archive_entry_mtime_is_set(e)) entry.mtime = static_cast<int64_t>(archive_entry_mtime(e));
  entry.mode = static_cast<uint32_t>(archive_entry_perm(e));
  current_kind_ = entry.kind;
  current_size_ = entry.size.value_or(0);
  delivered_ = 0;
  return std::optional<TarEntry>(std::move(entry));
}

}  // namespace vellox::tar
