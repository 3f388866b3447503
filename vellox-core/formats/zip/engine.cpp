// The ZIP engine: what the engine adds on top of the ZIP reader and writer — name decoding with
// the chosen code page, folders and links, times as UTC, attribute letters, safe extraction
// targets, progress and cancellation, and archive creation through a temporary output.
#include "formats/zip/engine.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <deque>
#include <vector>

#include "text/charset.h"
#include "codecs/deflate.h"
#include "codecs/zstd.h"
#include "formats/zip/reader.h"
#include "formats/zip/register.h"
#include "formats/zip/writer.h"
#include "text/name_guess.h"
#include "platform/ordered_pool.h"
#include "pipeline/paths.h"
#include "pipeline/driver.h"
#include "input/sources.h"
#include "platform/temp_output.h"
#include "util.h"

namespace vellox::zip_engine {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (March-based years, 400-year eras).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// DOS times carry no zone; the engine reads them as UTC so listings agree on every machine.
int64_t dos_seconds(const zip::DosDateTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

struct OpenArchive {
  RandomAccessFile file;
  std::unique_ptr<zip::Reader> reader;
};

// The file moved into `a` keeps its address inside the unique_ptr'd archive below.
Result<std::unique_ptr<OpenArchive>> open_zip(const ArchiveSource& source) {
  auto file = source.open();
  if (!file) return std::move(file).error();
  auto a = std::make_unique<OpenArchive>(OpenArchive{std::move(file).value(), nullptr});
  auto reader = zip::Reader::open(a->file);
  if (!reader) return std::move(reader).error();
  a->reader = std::make_unique<zip::Reader>(std::move(reader).value());
  return a;
}

// The system that wrote the archive, by the first entry with a legacy name: Windows tools record
// MS-DOS (or NTFS, VFAT, OS/2) and store OEM code pages; Unix tools store their locale's.
NameHost writer_host(const zip::Reader& reader) {
  for (const zip::FileHeader& f : reader.files()) {
    if (utf8_flag(f.name)) continue;
    switch (f.host()) {
      case zip::kHostDos:
      case 6:    // OS/2 HPFS
      case 11:   // NTFS
      case 14: return NameHost::dos;  // VFAT
      case zip::kHostUnix:
      case 19: return NameHost::posix;  // OS X
      default: return NameHost::unknown;
    }
  }
  return NameHost::unknown;
}

void report(const ProgressSink& sink, const std::string& current, const Progress& counts) {
  if (!sink) return;
  Progress p = counts;
  p.current = current;
  sink(std::move(p));
}

}  // namespace

bool utf8_flag(std::string_view raw_name) { return is_valid_utf8(raw_name); }

NameReader legacy_names(const zip::Reader& reader, Charset choice) {
  NameReader names(choice, {writer_host(reader)});
  names.add_evidence(reader.comment());
  for (const zip::FileHeader& f : reader.files()) {
    if (!names.wants_evidence()) break;
    names.add_evidence(f.name);
  }
  return names;
}

namespace {

// LZMA and XZ decoders keep a dictionary as large as the entry (up to what its header asks for).
// Larger entries of theirs are decoded on the calling thread, so the workers never hold several.
constexpr uint64_t kLargeDictionaryEntry = 8 << 20;

// What decoding an entry holds on a worker besides its buffers. A Zstandard frame states its window
// (up to 1 GiB) in its header; an encrypted one, whose header cannot be read here, counts as the
// most a frame may ask for.
uint64_t decoder_memory(const RandomAccessFile& file, const zip::Reader& reader, uint64_t i, uint16_t method) {
  if (method != zip::method::zstd) return 0;
  const zip::FileHeader& f = reader.files()[i];
  uint8_t head[18] = {};
  auto span = reader.locate(i);
  if (f.encrypted() || !span) return codecs::zstd_window_of(head, 0);
  auto got = file.read_at(span->offset, head, static_cast<size_t>(std::min<uint64_t>(sizeof head, span->length)));
  return codecs::zstd_window_of(head, got ? *got : 0);
}

// "Deflate", "AES-256 Deflate", "ZipCrypto Store": the compression, behind the encryption.
std::string method_of(const zip::FileHeader& f) {
  std::string name = zip::method_name(f.is_aes() ? f.actual_method : f.method);
  if (!f.encrypted()) return name;
  if (!f.is_aes()) return "ZipCrypto " + name;
  const unsigned bits = f.aes_strength >= 1 && f.aes_strength <= 3 ? 64u + 64u * f.aes_strength : 0u;
  return (bits ? "AES-" + std::to_string(bits) : std::string("AES")) + " " + name;
}

// ZIP entries are found through the central directory and decode independently of each other,
// so the cursor jumps to each wanted entry and hands its data to a worker whole.
class ZipCursor : public EntryCursor {
 public:
  ZipCursor(std::unique_ptr<OpenArchive> opened, Purpose purpose, const OpenOptions& options)
      : opened_(std::move(opened)),
        reader_(*opened_->reader),
        purpose_(purpose),
        password_(options.password),
        names_(legacy_names(reader_, options.charset)) {}

  Result<const EntryRecord*> next(const Selection& wanted) override {
    auto i = wanted.first_from(next_);
    if (!i || *i >= reader_.size()) {
      next_ = reader_.size();
      return nullptr;
    }
    next_ = *i + 1;
    stream_.reset();
    const zip::FileHeader& f = reader_.files()[*i];
    record_ = EntryRecord{};
    record_.index = *i;
    record_.name = utf8_flag(f.name) ? f.name : names_.read(f.name);
    record_.size = f.uncompressed_size;
    const bool folder = f.is_dir() || (!record_.name.empty() && record_.name.back() == '/');
    record_.kind = folder ? EntryKind::folder : f.is_symlink() ? EntryKind::symlink : EntryKind::file;
    if (purpose_ == Purpose::list) {
      if (auto located = reader_.locate(*i); !located) return std::move(located).error();
      return &record_;
    }
    auto stream = reader_.open_entry(*i, password_, display_path(record_.name));
    if (stream)
      stream_ = std::move(stream).value();
    else
      record_.broken = std::move(stream).error();
    return &record_;
  }

  Entry listed() const override {
    const zip::FileHeader& f = reader_.files()[record_.index];
    std::string name = record_.name;
    for (char& c : name)
      if (c == '\\') c = '/';
    const bool is_dir = f.is_dir() || (!name.empty() && name.back() == '/');
    Entry e;
    e.path = display_path(name);
    if (e.path.empty()) return e;
    if (auto t = f.modified()) e.modified = dos_seconds(*t);
    if (!is_dir) {
      e.size = f.uncompressed_size;
      e.compressed = f.compressed_size;
      if (f.has_crc()) e.crc = f.crc32;
    }
    e.is_dir = is_dir;
    e.encrypted = f.encrypted();
    if (!is_dir) e.method = method_of(f);
    auto slash = e.path.rfind('/');
    e.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    auto mode = f.unix_mode();
    e.attrs = attr_of(is_dir, mode && (*mode & 0222) == 0, f.is_symlink());
    e.index = record_.index;
    return e;
  }

  // The reader tells damage, a wrong password and a failing file apart itself.
  Status read(EntryOutput& out, const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes) override {
    auto copied = copy_stream(*stream_, out, cancel, on_bytes);
    if (!copied) return std::move(copied).error();
    return {};
  }

  std::optional<Detached> detach() override {
    const zip::FileHeader& f = reader_.files()[record_.index];
    const uint16_t m = f.is_aes() ? f.actual_method : f.method;
    if ((m == zip::method::lzma || m == zip::method::xz) && f.uncompressed_size > kLargeDictionaryEntry)
      return std::nullopt;
    std::shared_ptr<ByteReader> in = std::move(stream_);
    auto fill = [in](EntryOutput& out, const std::function<bool()>& stop, std::atomic<uint64_t>& written) -> Status {
      thread_local const std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
      for (;;) {
        if (stop()) return Error::cancelled();
        auto got = in->read(buf.get(), kChunk);
        if (!got) return std::move(got).error();
        if (*got == 0) return {};
        VX_TRY(out.write(buf.get(), *got));
        written.fetch_add(*got, std::memory_order_relaxed);
      }
    };
    return Detached{std::move(fill), decoder_memory(opened_->file, reader_, record_.index, m)};
  }

  Progress totals(const Selection& wanted) const override {
    Progress counts;
    for (uint64_t i = 0; i < reader_.size(); ++i) {
      if (!wanted.holds(i) || !reader_.locate(i)) continue;
      const zip::FileHeader& f = reader_.files()[i];
      if (f.name.empty() || !f.is_dir()) {
        counts.files_total += 1;
        counts.bytes_total += f.uncompressed_size;
      }
    }
    return counts;
  }
  uint64_t archive_bytes() const override { return opened_->file.size(); }
  uint64_t count() const override { return reader_.size(); }
  void complete(ArchiveInfo& info) const override {
    info.charset = names_.charset();
    // Read in the names' code page by a copy of their reader, so the comment never changes what
    // the answer says the names were read in.
    const std::string& comment = reader_.comment();
    if (!comment.empty()) info.comment = utf8_flag(comment) ? comment : NameReader(names_).read(comment);
  }

 private:
  std::unique_ptr<OpenArchive> opened_;
  const zip::Reader& reader_;
  Purpose purpose_;
  std::optional<std::string> password_;
  NameReader names_;
  uint64_t next_ = 0;
  EntryRecord record_;
  std::unique_ptr<ByteReader> stream_;
};

pipeline::OpenedCursor open_cursor(const ArchiveSource& source, Purpose purpose, const OpenOptions& options) {
  auto opened = open_zip(source);
  if (!opened) return std::move(opened).error();
  return std::unique_ptr<EntryCursor>(std::make_unique<ZipCursor>(std::move(opened).value(), purpose, options));
}

}  // namespace

Result<ArchiveInfo> list(const ArchiveSource& source, const OpenOptions& options) {
  return pipeline::list(open_cursor(source, Purpose::list, options), Format::zip, EntryChoice::of(options));
}

Result<Summary> test(const ArchiveSource& source, const OpenOptions& options) {
  return pipeline::test(open_cursor(source, Purpose::test, options), EntryChoice::of(options));
}

Result<Summary> extract(const ArchiveSource& source, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress) {
  return pipeline::extract(open_cursor(source, Purpose::extract,
                                               OpenOptions{options.password, options.charset}),
                           options, cancel, progress);
}

namespace {

// The creation time as one DOS date and time in UTC (DOS keeps even seconds, years from 1980).
std::pair<uint16_t, uint16_t> dos_now() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  if (t.tm_year < 80) return {0, (1 << 5) | 1};
  uint16_t time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  uint16_t date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  return {time, date};
}

}  // namespace

Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress) {
  auto collected = collect_sources(options.sources, {PathPatterns(options.exclude), /*keep_links=*/true});
  if (!collected) return std::move(collected).error();
  Progress counts;
  counts.files_total = collected->files.size();
  for (const auto& f : collected->files) counts.bytes_total += f.size;

  const fs::path dest(options.dest);
  if (dest.has_parent_path()) VX_TRY(make_dirs(dest.parent_path()));
  std::vector<fs::path> sources(options.sources.begin(), options.sources.end());
  VX_TRY(check_dest_sources(dest, sources));
  auto temp = TempOutput::create(dest);
  if (!temp) return std::move(temp).error();
  // From here every failure drops `temp`, which deletes the temporary file.

  zip::Writer writer(temp->file());
  // Plain variables, not a structured binding: the packing lambdas below capture them.
  const auto [now_time, now_date] = dos_now();
  const uint16_t dos_time = now_time, dos_date = now_date;
  for (const auto& folder : collected->folders) VX_TRY(writer.add_dir(folder.stored + "/", dos_time, dos_date));

  // Files up to kWholeLimit are read and packed whole on the workers, at most kInFlight bytes of
  // them at a time, and stored in order as their turn comes; larger ones are streamed here, their
  // blocks compressed on the workers of the Deflate encoder itself. Progress moves on this thread,
  // as each file is stored.
  constexpr uint64_t kInFlight = uint64_t{32} << 20;
  OrderedPool<Result<zip::PackedFile>> pool;
  std::deque<const FileItem*> queued;  // the files the pool holds, oldest first
  uint64_t queued_bytes = 0;
  Summary summary;
  summary.warnings = collected->skipped;
  auto store_oldest = [&]() -> Status {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    const FileItem& file = *queued.front();
    queued.pop_front();
    queued_bytes -= file.size;
    auto packed = pool.take();
    if (!packed) return std::move(packed).error();
    VX_TRY(writer.add_packed(*packed));
    counts.bytes_done += packed->plain;
    counts.files_done += 1;
    report(progress, file.stored, counts);
    summary.bytes += file.size;
    summary.files += 1;
    return {};
  };
  auto options_for = [&](const FileItem& file) {
    zip::FileOptions entry;
    entry.name = encode_name(file.stored, options.charset);
    entry.level = options.level;
    entry.password = options.password;
    entry.dos_time = dos_time;
    entry.dos_date = dos_date;
    entry.size_hint = file.size;
    return entry;
  };

  for (const auto& file : collected->files) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    if (file.size <= codecs::DeflateWriter::kWholeLimit) {
      while (!queued.empty() && (queued_bytes + file.size > kInFlight || pool.pending() >= 4 * pool.workers()))
        VX_TRY(store_oldest());
      pool.submit([entry = options_for(file), source = file.source, &cancel] {
        return zip::pack_file(entry, [&](ByteWriter& sink) -> Status {
          auto in = FileReader::open(source);
          if (!in) return std::move(in).error();
          auto copied = copy_stream(*in, sink, cancel, nullptr);
          if (!copied) return std::move(copied).error();
          return {};
        });
      });
      queued.push_back(&file);
      queued_bytes += file.size;
      continue;
    }
    while (!queued.empty()) VX_TRY(store_oldest());
    auto sink = writer.start_file(options_for(file));
    if (!sink) return std::move(sink).error();
    auto source = FileReader::open(file.source);
    if (!source) return std::move(source).error();
    auto copied = copy_stream(*source, **sink, cancel, [&](uint64_t n) {
      counts.bytes_done += n;
      report(progress, file.stored, counts);
    });
    if (!copied) return std::move(copied).error();
    VX_TRY(writer.finish_file());
    counts.files_done += 1;
    report(progress, file.stored, counts);
    summary.bytes += file.size;
    summary.files += 1;
  }
  while (!queued.empty()) VX_TRY(store_oldest());
  // A link is an entry with the link's Unix mode and its target as the (stored) data, as Info-ZIP
  // writes it with -y.
  for (const auto& link : collected->links) {
    zip::FileOptions entry;
    entry.name = encode_name(link.stored, options.charset);
    entry.level = 0;
    entry.password = options.password;
    entry.dos_time = dos_time;
    entry.dos_date = dos_date;
    entry.mode = 0120777;
    auto sink = writer.start_file(entry);
    if (!sink) return std::move(sink).error();
    VX_TRY((*sink)->write(reinterpret_cast<const uint8_t*>(link.target.data()), link.target.size()));
    VX_TRY(writer.finish_file());
  }
  if (auto done = writer.finish(); !done) return Error::other("写入 ZIP 失败：" + done.error().text());
  VX_TRY(TempOutput::commit(std::move(temp).value(), cancel));
  return summary;
}

}  // namespace vellox::zip_engine
