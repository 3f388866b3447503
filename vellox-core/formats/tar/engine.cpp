// The tar family and single compressed streams. Reading is one forward pass over our own
// decompressed stream (formats/tar/prepared), with libarchive parsing the tar headers; writing
// lives in formats/tar/create.
#include "formats/tar/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "text/charset.h"
#include "formats/tar/cabinet_set.h"
#include "formats/tar/create.h"
#include "formats/tar/prepared.h"
#include "formats/tar/tar_reader.h"
#include "input/standard_input.h"
#include "text/name_guess.h"
#include "pipeline/paths.h"
#include "pipeline/driver.h"
#include "util.h"

namespace vellox::tar_engine {

namespace fs = std::filesystem;
using tar::EntryKind;

namespace {

// The name of the one file inside a single stream: the archive's name less its compression suffix.
std::string single_name(const fs::path& path) {
  std::string name = path.has_filename() ? path_text(path.filename()) : "output";
  for (std::string_view suffix : {".gz", ".bz2", ".xz", ".zst", ".Z", ".lzma", ".lz", ".lz4"}) {
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  return name;
}

// A failure while an entry's data is read or written: damage (a bad checksum, data that ends
// early) is `corrupt` and names the entry; writing failures stay `io`; cancellation and limits
// keep their kinds.
Error entry_failure(Error e, const std::string& name) {
  if (e.kind() == Error::Kind::corrupt) return Error::corrupt("数据已损坏：" + name);
  return e;
}

struct FileFacts {
  uint64_t size = 0;
  int64_t mtime = 0;
};

// The size of every part together (less a leading program), the time of the first part.
FileFacts facts_of(const ArchiveSource& source) {
  FileFacts facts;
  for (const auto& part : source.parts) {
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0) return {};
    if (&part == &source.parts.front()) facts.mtime = static_cast<int64_t>(st.st_mtime);
    facts.size += static_cast<uint64_t>(st.st_size);
  }
  facts.size -= std::min(facts.size, source.offset);
  return facts;
}

// The reader of an archive's names, having weighed (under auto) the names a listing of the
// whole archive weighs: a forward reader meets the first legacy name before the ones after it,
// so it reads them ahead in a pass of its own. A pass that fails partway decides from what it read.
NameReader weigh_names(const ArchiveSource& source, Format format, Charset choice) {
  NameReader names(choice, {});
  // A pipe is read once: its names are read as the first legacy one shows, without weighing.
  if (!names.wants_evidence() || source.stream) return names;
  auto prepared = tar::prepare(source, format);
  if (!prepared) return names;
  auto reader = tar::TarReader::open((*prepared)->reader(), format);
  if (!reader) return names;
  while (names.wants_evidence()) {
    auto next = (*reader)->next();
    if (!next || !*next || !(*next)->path) break;
    names.add_evidence(*(*next)->path);
  }
  return names;
}

// The tar family and the formats libarchive reads for us: one forward pass over the archive's
// bytes; reading stops once no wanted entry can follow, so a damaged tail that no wanted entry
// lies in is never reached.
class TarCursor : public EntryCursor {
 public:
  TarCursor(const ArchiveSource& source, Format format, Charset charset, std::unique_ptr<tar::Prepared> prepared,
            std::unique_ptr<tar::TarReader> reader)
      : source_(source),
        format_(format),
        charset_(charset),
        archive_size_(facts_of(source).size),
        prepared_(std::move(prepared)),
        reader_(std::move(reader)) {
    if (format == Format::cab) cabinet_set_ = tar::CabinetSet::of(source);
  }

  Result<const EntryRecord*> next(const Selection& wanted) override {
    for (;;) {
      if (!wanted.first_from(count_)) return nullptr;
      auto next = reader_->next();
      if (!next) return std::move(next).error();
      if (!*next) return nullptr;
      const uint64_t index = count_++;
      if (!wanted.holds(index)) continue;
      entry_ = std::move(**next);
      if (!entry_.path) return Error::corrupt("tar entry path cannot be read");
      record_ = EntryRecord{};
      record_.index = index;
      record_.name = name_of(*entry_.path);
      record_.size = entry_.size.value_or(0);
      switch (entry_.kind) {
        case EntryKind::regular: record_.kind = vellox::EntryKind::file; break;
        case EntryKind::directory: record_.kind = vellox::EntryKind::folder; break;
        case EntryKind::symlink: record_.kind = vellox::EntryKind::symlink; break;
        case EntryKind::hardlink: record_.kind = vellox::EntryKind::hardlink; break;
        case EntryKind::other: record_.kind = vellox::EntryKind::special; break;
      }
      // A symbolic link's target is a path on the system it was made on: it is kept as stored.
      if (entry_.link_target)
        record_.link = entry_.kind == EntryKind::hardlink ? name_of(*entry_.link_target) : *entry_.link_target;
      return &record_;
    }
  }

  Entry listed() const override {
    Entry e;
    std::string shown = display_path(record_.name);
    if (shown.empty()) return e;  // the "./" that opens many tar files
    e.index = record_.index;
    e.is_dir = entry_.kind == EntryKind::directory;
    const bool is_link = entry_.kind == EntryKind::symlink || entry_.kind == EntryKind::hardlink;
    e.size = e.is_dir || is_link ? 0 : record_.size;
    e.compressed = e.size;
    e.modified = entry_.mtime.value_or(0);
    const bool read_only = entry_.mode && (*entry_.mode & 0200) == 0;
    e.attrs = attr_of(e.is_dir, read_only, is_link);
    auto slash = shown.rfind('/');
    e.name = slash == std::string::npos ? shown : shown.substr(slash + 1);
    e.path = std::move(shown);
    return e;
  }

  // The data runs at their offsets, the gaps between them left as holes.
  Status read(EntryOutput& out, const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes) override {
    const std::string& name = record_.name;
    if (cabinet_set_)
      if (auto unreadable = cabinet_set_->unreadable(record_.index, name)) return *std::move(unreadable);
    uint64_t pos = 0;
    for (;;) {
      if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
      auto block = reader_->next_block();
      if (!block) return entry_failure(std::move(block).error(), name);
      if (!*block) break;
      if ((*block)->offset < pos) return Error::corrupt("数据已损坏：" + name);
      VX_TRY(out.skip((*block)->offset - pos));
      VX_TRY(out.write((*block)->bytes, (*block)->size));
      pos = (*block)->offset + (*block)->size;
      on_bytes((*block)->size);
    }
    if (pos < record_.size) VX_TRY(out.skip(record_.size - pos));
    return {};
  }

  // A tar stream cannot be resynchronised after damage.
  bool damage_is_local() const override { return false; }
  bool has_hard_links() const override { return true; }
  uint64_t archive_bytes() const override { return archive_size_; }
  uint64_t count() const override { return count_; }
  void complete(ArchiveInfo& info) const override {
    // A pipe's size is what came down it, the listing having read it to the end.
    info.total_compressed = source_.stream ? source_.stream->delivered() : archive_size_;
    info.charset = names_ ? names_->charset() : Charset::utf8;
  }

 private:
  // ASCII and UTF-8 names need no code page; the archive's is settled at its first legacy name.
  std::string name_of(const std::string& raw) {
    if (!names_ && charset_ == Charset::autodetect && !is_legacy_name(raw)) return raw;
    if (!names_) names_.emplace(weigh_names(source_, format_, charset_));
    return names_->read(raw);
  }

  const ArchiveSource& source_;
  Format format_;
  Charset charset_;
  uint64_t archive_size_;
  std::unique_ptr<tar::Prepared> prepared_;  // before the reader, which reads from it
  std::unique_ptr<tar::TarReader> reader_;
  std::optional<NameReader> names_;
  std::optional<tar::CabinetSet> cabinet_set_;  // for a cabinet of a set: which files lie partly elsewhere
  uint64_t count_ = 0;
  tar::TarEntry entry_;
  EntryRecord record_;
};

// A single compressed stream holds one file, named after the archive; every selection gets it.
class SingleStreamCursor : public EntryCursor {
 public:
  SingleStreamCursor(const ArchiveSource& source, std::unique_ptr<tar::Prepared> prepared)
      : facts_(facts_of(source)), prepared_(std::move(prepared)) {
    record_.name = single_name(source.name);
    record_.size_known = false;
  }

  Result<const EntryRecord*> next(const Selection&) override {
    if (met_) return nullptr;
    met_ = true;
    return &record_;
  }
  Entry listed() const override {
    Entry e;
    e.path = e.name = record_.name;
    e.compressed = facts_.size;
    e.modified = facts_.mtime;
    e.attrs = "A";
    return e;
  }
  Status read(EntryOutput& out, const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes) override {
    auto written = copy_stream(prepared_->reader(), out, cancel, on_bytes);
    if (!written) return entry_failure(std::move(written).error(), record_.name);
    return {};
  }
  bool damage_is_local() const override { return false; }
  uint64_t archive_bytes() const override { return facts_.size; }
  uint64_t count() const override { return 1; }

 private:
  FileFacts facts_;
  std::unique_ptr<tar::Prepared> prepared_;
  EntryRecord record_;
  bool met_ = false;
};

// The compressed tar a single stream from a pipe turns out to be.
Format tar_inside(Format stream) {
  switch (stream) {
    case Format::gz: return Format::tar_gz;
    case Format::bz2: return Format::tar_bz2;
    case Format::xz: return Format::tar_xz;
    case Format::zst: return Format::tar_zst;
    case Format::lz4: return Format::tar_lz4;
    case Format::lzma: return Format::tar_lzma;
    case Format::z: return Format::tar_z;
    case Format::lz: return Format::tar_lz;
    default: return stream;
  }
}

// `format` becomes the compressed tar a piped stream turns out to hold.
pipeline::OpenedCursor open_cursor(const ArchiveSource& source, Format& format, Charset charset, Purpose purpose) {
  // A single stream is listed from the file's own facts, without reading it; a pipe has none.
  if (is_single_stream(format) && purpose == Purpose::list && !source.stream)
    return std::unique_ptr<EntryCursor>(std::make_unique<SingleStreamCursor>(source, nullptr));
  auto prepared = tar::prepare(source, format);
  if (!prepared) return std::move(prepared).error();
  if (is_single_stream(format) && (*prepared)->holds_tar()) format = tar_inside(format);
  if (is_single_stream(format))
    return std::unique_ptr<EntryCursor>(std::make_unique<SingleStreamCursor>(source, std::move(prepared).value()));
  auto reader = tar::TarReader::open((*prepared)->reader(), format);
  if (!reader) return std::move(reader).error();
  return std::unique_ptr<EntryCursor>(
      std::make_unique<TarCursor>(source, format, charset, std::move(prepared).value(), std::move(reader).value()));
}

}  // namespace

Result<ArchiveInfo> list(const ArchiveSource& source, Format format, const OpenOptions& options) {
  auto cursor = open_cursor(source, format, options.charset, Purpose::list);
  return pipeline::list(std::move(cursor), format, EntryChoice::of(options));
}

Result<Summary> test(const ArchiveSource& source, Format format, const OpenOptions& options) {
  return pipeline::test(open_cursor(source, format, options.charset, Purpose::test), EntryChoice::of(options));
}

Result<Summary> extract(const ArchiveSource& source, Format format, const ExtractOptions& options,
                        const CancelFlag& cancel, const ProgressSink& progress) {
  // A single stream's one file has no other name to take: a name unsafe to write fails the whole.
  if (is_single_stream(format) && !source.stream)
    if (auto safe = sanitize(single_name(source.name)); !safe) return std::move(safe).error();
  return pipeline::extract(open_cursor(source, format, options.charset, Purpose::extract), options, cancel,
                           progress);
}

Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress) {
  return tar::create(options, cancel, progress);
}

}  // namespace vellox::tar_engine
