// 7z: list, test, extract and create on top of our reader and writer (formats/sevenz).
#include "formats/sevenz/engine.h"

#include "formats/sevenz/reader.h"
#include "formats/sevenz/writer.h"
#include "pipeline/paths.h"
#include "pipeline/driver.h"
#include "input/sources.h"
#include "platform/temp_output.h"
#include "util.h"

namespace vellox::sevenz_engine {

namespace {

using sevenz::Reader;

// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochFiletime = 116444736000000000ull;

Result<std::unique_ptr<Reader>> open_reader(const ArchiveSource& source,
                                            const std::optional<std::string>& password) {
  sevenz::ReaderOptions options;
  options.password = password;
  return Reader::open(source, options);
}

// What a 7z entry is. Writers on Unix keep the file's mode in the attributes' high 16 bits,
// flagged by bit 15.
EntryKind kind_of(const sevenz::FileRecord& f) {
  if (f.is_dir) return EntryKind::folder;
  if (!f.attributes || !(*f.attributes & 0x8000)) return EntryKind::file;
  switch ((*f.attributes >> 16) & 0170000) {
    case 0120000: return EntryKind::symlink;
    case 0010000:  // FIFO
    case 0020000:  // character device
    case 0060000:  // block device
    case 0140000: return EntryKind::special;  // socket
    default: return EntryKind::file;
  }
}

// 7z keeps its entry table in one header and its data in blocks that may hold many entries
// (solid): entries are read in archive order, the tape skipping what is not wanted.
class SevenZCursor : public EntryCursor {
 public:
  explicit SevenZCursor(std::unique_ptr<Reader> reader) : reader_(std::move(reader)), tape_(*reader_) {}

  Result<const EntryRecord*> next(const Selection& wanted) override {
    const auto& files = reader_->files();
    auto i = wanted.first_from(next_);
    if (!i || *i >= files.size()) {
      next_ = files.size();
      return nullptr;
    }
    next_ = *i + 1;
    const sevenz::FileRecord& f = files[*i];
    record_ = EntryRecord{};
    record_.index = *i;
    record_.name = f.name;
    record_.kind = kind_of(f);
    record_.size = f.is_dir ? 0 : f.size;
    return &record_;
  }

  Entry listed() const override {
    const sevenz::FileRecord& f = reader_->files()[record_.index];
    Entry e;
    e.path = display_path(f.name);
    if (e.path.empty()) return e;
    e.index = record_.index;
    e.is_dir = f.is_dir;
    if (!f.is_dir) {
      e.size = f.size;
      e.compressed = reader_->compressed_size(record_.index);
      e.crc = f.has_stream ? f.crc : std::nullopt;
    }
    if (f.mtime && *f.mtime >= kUnixEpochFiletime)
      e.modified = static_cast<int64_t>((*f.mtime - kUnixEpochFiletime) / 10000000ull);
    e.encrypted = reader_->encrypted(record_.index);
    e.method = method_of(record_.index);
    auto slash = e.path.rfind('/');
    e.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    e.attrs = attr_of(e.is_dir, f.attributes && (*f.attributes & 1), record_.kind == EntryKind::symlink);
    return e;
  }

  // The coders of the entry's block in the block's order ("LZMA2", "BCJ LZMA2", "LZMA2 7zAES");
  // nothing for an entry without data.
  std::string method_of(size_t index) const {
    const int64_t folder = reader_->folder_of(index);
    const auto& folders = reader_->header().streams.folders;
    if (folder < 0 || size_t(folder) >= folders.size()) return {};
    std::string out;
    for (const sevenz::Coder& c : folders[size_t(folder)].coders)
      out += (out.empty() ? "" : " ") + sevenz::method_name(c.method());
    return out;
  }

  Status read(EntryOutput& out, const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes) override {
    auto copied = copy_stream(tape_.data(record_.index), out, cancel, on_bytes);
    if (!copied) return std::move(copied).error();
    return {};
  }

  Progress totals(const Selection& wanted) const override {
    Progress p;
    const auto& files = reader_->files();
    for (size_t i = 0; i < files.size(); i++) {
      if (files[i].is_dir || !wanted.holds(i)) continue;
      p.files_total++;
      p.bytes_total += files[i].size;
    }
    return p;
  }
  // The reader decodes the blocks after the current one on the other cores.
  bool writes_on_workers() const override { return false; }
  uint64_t archive_bytes() const override { return reader_->file().size(); }
  uint64_t count() const override { return reader_->files().size(); }

 private:
  std::unique_ptr<Reader> reader_;
  Reader::Tape tape_;
  uint64_t next_ = 0;
  EntryRecord record_;
};

pipeline::OpenedCursor open_cursor(const ArchiveSource& source, const std::optional<std::string>& password) {
  auto reader = open_reader(source, password);
  if (!reader) return std::move(reader).error();
  return std::unique_ptr<EntryCursor>(std::make_unique<SevenZCursor>(std::move(reader).value()));
}

}  // namespace

Result<ArchiveInfo> list(const ArchiveSource& source, const OpenOptions& options) {
  return pipeline::list(open_cursor(source, options.password), Format::sevenz, EntryChoice::of(options));
}

Result<Summary> test(const ArchiveSource& source, const OpenOptions& options) {
  return pipeline::test(open_cursor(source, options.password), EntryChoice::of(options));
}

Result<Summary> extract(const ArchiveSource& source, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress) {
  return pipeline::extract(open_cursor(source, options.password), options, cancel, progress);
}

Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress) {
  auto collected = collect_sources(options.sources, {PathPatterns(options.exclude), /*keep_links=*/true});
  if (!collected) return std::move(collected).error();
  const auto& folders = collected->folders;
  const auto& files = collected->files;

  const fs::path dest(options.dest);
  if (dest.has_parent_path()) VX_TRY(make_dirs(dest.parent_path()));
  std::vector<fs::path> sources(options.sources.begin(), options.sources.end());
  VX_TRY(check_dest_sources(dest, sources));
  auto out = TempOutput::create(dest);
  if (!out) return std::move(out).error();

  sevenz::WriterOptions wo;
  wo.level = options.level;
  wo.password = options.password;
  wo.encrypt_header = options.encrypt_names;
  wo.cancel = &cancel;
  auto writer = sevenz::Writer::start(out->file(), wo);
  if (!writer) return std::move(writer).error();

  for (const auto& f : folders) VX_TRY((*writer)->add_folder(f.stored, f.source));

  Progress p;
  p.files_total = files.size();
  for (const auto& f : files) p.bytes_total += f.size;
  auto report = [&](const std::string& current) {
    p.current = current;
    if (progress) progress(p);
  };
  Summary summary;
  summary.warnings = collected->skipped;
  for (const auto& f : files) {
    if (cancel.load()) return Error::cancelled();
    auto in = FileReader::open(f.source);
    if (!in) return std::move(in).error();
    CountingReader counted(*in, cancel, [&](uint64_t n) {
      p.bytes_done += n;
      report(f.stored);
    });
    Status st = (*writer)->add_file(f.stored, f.source, counted);
    if (!st) {
      if (cancel.load()) return Error::cancelled();
      return std::move(st).error();
    }
    p.files_done++;
    summary.files++;
    summary.bytes += f.size;
    report(f.stored);
  }
  for (const auto& link : collected->links) VX_TRY((*writer)->add_link(link.stored, link.source, link.target));
  Status done = (*writer)->finish();
  if (!done) {
    // The last blocks are compressed while finishing; a cancel that reaches them is a cancel.
    if (done.error().kind() == Error::Kind::cancelled) return std::move(done).error();
    return Error::other("写入 7z 失败：" + done.error().display());
  }
  VX_TRY(TempOutput::commit(std::move(*out), cancel));
  return summary;
}

}  // namespace vellox::sevenz_engine
