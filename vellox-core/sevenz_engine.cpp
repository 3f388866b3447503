// 7z: list, test, extract and create on top of our reader and writer (formats/sevenz).
#include "sevenz_engine.h"

#include <set>

#include "damaged_entries.h"
#include "disk_writer.h"
#include "entry_sink.h"
#include "formats/sevenz/reader.h"
#include "formats/sevenz/writer.h"
#include "paths.h"
#include "sources.h"
#include "temp_output.h"
#include "util.h"

namespace vellox::sevenz_engine {

namespace {

using sevenz::Reader;
using sevenz::ReaderError;

// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochFiletime = 116444736000000000ull;

Result<std::unique_ptr<Reader>> open_reader(const ArchiveSource& source,
                                            const std::optional<std::string>& password) {
  sevenz::ReaderOptions options;
  options.password = password;
  auto r = Reader::open(source, options);
  // Failing to open the file at all is the file system's error, not a damaged archive.
  if (!r && r.error().kind == ReaderError::Kind::io) return Error::io(IoError{0, r.error().text});
  if (!r) return sevenz::to_engine_error(r.error());
  return std::move(*r);
}

// A walk that goes on past entries whose data is damaged, noting them in `damaged`.
sevenz::Reader::Failed skip_into(DamagedEntries& damaged) {
  return [&damaged](size_t, const sevenz::FileRecord& f, Error e) { return damaged.skip(display_path(f.name), std::move(e)); };
}

class NullWriter : public ByteWriter {
 public:
  Status write(const uint8_t*, size_t) override { return {}; }
};

}  // namespace

Result<ArchiveInfo> list(const ArchiveSource& source, const OpenOptions& options) {
  auto reader = open_reader(source, options.password);
  if (!reader) return std::move(reader).error();
  Reader& r = **reader;
  ArchiveInfo info;
  info.path = path_text(source.name);
  info.format = Format::sevenz;
  const auto& files = r.files();
  for (size_t i = 0; i < files.size(); i++) {
    const auto& f = files[i];
    Entry e;
    e.path = display_path(f.name);
    if (e.path.empty()) continue;
    e.index = i;
    e.is_dir = f.is_dir;
    if (!f.is_dir) {
      e.size = f.size;
      e.compressed = r.compressed_size(i);
      e.crc = f.has_stream ? f.crc : std::nullopt;
    }
    if (f.mtime && *f.mtime >= kUnixEpochFiletime)
      e.modified = static_cast<int64_t>((*f.mtime - kUnixEpochFiletime) / 10000000ull);
    e.encrypted = r.encrypted(i);
    auto slash = e.path.rfind('/');
    e.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    e.attrs = attr_of(e.is_dir, f.attributes && (*f.attributes & 1), false);
    info.total_size += e.size;
    info.total_compressed += e.compressed;
    info.encrypted = info.encrypted || e.encrypted;
    EntrySink::add(info, std::move(e));
  }
  return info;
}

Result<Summary> test(const ArchiveSource& source, const OpenOptions& options) {
  auto reader = open_reader(source, options.password);
  if (!reader) return std::move(reader).error();
  Summary summary;
  DamagedEntries damaged;
  NullWriter sink;
  CancelFlag never{false};
  Status walked = (*reader)->walk([&](size_t, const sevenz::FileRecord& f, ByteReader& data) -> Status {
    if (f.is_dir) return {};
    auto copied = copy_stream(data, sink, never, [](uint64_t) {});
    if (!copied) return std::move(copied).error();
    // An entry the listing leaves out (its name shows as nothing) is checked but not counted, so
    // listing and testing speak of the same entries.
    if (display_path(f.name).empty()) return {};
    summary.files++;
    summary.bytes += f.size;
    return {};
  }, skip_into(damaged));
  if (!walked) return std::move(walked).error();
  return damaged.answer(std::move(summary));
}

Result<Summary> extract(const ArchiveSource& source, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress) {
  auto reader = open_reader(source, options.password);
  if (!reader) return std::move(reader).error();
  Reader& r = **reader;
  auto disk = DiskWriter::open(options.dest, options.overwrite);
  if (!disk) return std::move(disk).error();

  const auto& files = r.files();
  std::set<uint64_t> positions;
  std::set<std::string> names;
  if (options.entries) {
    for (uint64_t i : *options.entries)
      if (i < files.size()) {
        positions.insert(i);
        names.insert(files[i].name);
      }
  }
  Progress p;
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].is_dir || (options.entries && !positions.count(i))) continue;
    p.files_total++;
    p.bytes_total += files[i].size;
  }

  Summary summary;
  DamagedEntries damaged;
  auto report = [&](const std::string& current) {
    p.current = current;
    if (progress) progress(p);
  };
  Status walked = r.walk([&](size_t, const sevenz::FileRecord& f, ByteReader& data) -> Status {
    if (options.entries && !names.count(f.name)) return {};
    if (cancel.load()) return Error::cancelled();
    auto entry = disk->admit(f.name, summary.warnings);
    if (!entry) return {};
    if (f.is_dir) return disk->make_folder(*entry, summary.warnings);
    auto out = disk->create_file(*entry, summary.warnings);
    if (!out) return std::move(out).error();
    if (!*out) return {};
    auto copied = copy_stream(data, **out, cancel, [&](uint64_t n) {
      p.bytes_done += n;
      report(f.name);
    });
    if (!copied) return std::move(copied).error();
    VX_TRY((*out)->finish());
    p.files_done++;
    summary.files++;
    summary.bytes += f.size;
    report(f.name);
    return {};
  }, skip_into(damaged));
  if (!walked) return std::move(walked).error();
  return damaged.answer(std::move(summary));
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
