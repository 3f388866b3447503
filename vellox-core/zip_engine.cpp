// The ZIP engine: what the engine adds on top of the ZIP reader and writer — name decoding with
// the chosen code page, folders and links, times as UTC, attribute letters, safe extraction
// targets, progress and cancellation, and archive creation through a temporary output.
#include "zip_engine.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <deque>
#include <vector>

#include "charset.h"
#include "damaged_entries.h"
#include "codecs/deflate.h"
#include "codecs/zstd.h"
#include "disk_writer.h"
#include "entry_sink.h"
#include "formats/zip/reader.h"
#include "formats/zip/writer.h"
#include "name_guess.h"
#include "ordered_files.h"
#include "ordered_pool.h"
#include "paths.h"
#include "sources.h"
#include "temp_output.h"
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

std::string listing_name(const zip::FileHeader& f, NameReader& names) {
  std::string name = utf8_flag(f.name) ? f.name : names.read(f.name);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// The entry's name as the listing shows it, for messages.
std::string shown_name(const zip::FileHeader& f, NameReader& names) { return display_path(listing_name(f, names)); }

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

Result<ArchiveInfo> list(const ArchiveSource& source, const OpenOptions& options) {
  auto opened = open_zip(source);
  if (!opened) return std::move(opened).error();
  const zip::Reader& reader = *(*opened)->reader;
  ArchiveInfo info;
  info.format = Format::zip;
  if (!EntrySink::active()) info.entries.reserve(reader.size());
  NameReader names = legacy_names(reader, options.charset);
  for (uint64_t i = 0; i < reader.size(); ++i) {
    const zip::FileHeader& f = reader.files()[i];
    auto located = reader.locate(i);
    if (!located) return std::move(located).error();
    std::string name = listing_name(f, names);
    bool is_dir = f.is_dir() || (!name.empty() && name.back() == '/');
    Entry e;
    e.path = display_path(name);
    if (e.path.empty()) continue;
    if (auto t = f.modified()) e.modified = dos_seconds(*t);
    if (!is_dir) {
      e.size = f.uncompressed_size;
      e.compressed = f.compressed_size;
      if (f.has_crc()) e.crc = f.crc32;
    }
    e.is_dir = is_dir;
    e.encrypted = f.encrypted();
    auto slash = e.path.rfind('/');
    e.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    auto mode = f.unix_mode();
    e.attrs = attr_of(is_dir, mode && (*mode & 0222) == 0, f.is_symlink());
    e.index = i;
    info.total_size += e.size;
    info.total_compressed += e.compressed;
    info.encrypted |= e.encrypted;
    EntrySink::add(info, std::move(e));
  }
  info.charset = names.charset();
  return info;
}

Result<Summary> test(const ArchiveSource& source, const OpenOptions& options) {
  auto opened = open_zip(source);
  if (!opened) return std::move(opened).error();
  const zip::Reader& reader = *(*opened)->reader;
  Summary summary;
  DamagedEntries damaged;
  NameReader names = legacy_names(reader, options.charset);
  std::vector<uint8_t> buf(kChunk);
  for (uint64_t i = 0; i < reader.size(); ++i) {
    const zip::FileHeader& f = reader.files()[i];
    const std::string shown = shown_name(f, names);
    auto stream = reader.open_entry(i, options.password, shown);
    if (!stream) {
      VX_TRY(damaged.skip(shown, std::move(stream).error()));
      continue;
    }
    if (f.is_dir()) continue;
    uint32_t crc = 0;
    std::optional<Error> failed;
    for (;;) {
      // The reader tells damage, a wrong password and a failing file apart itself.
      auto got = (*stream)->read(buf.data(), buf.size());
      if (!got) {
        failed = std::move(got).error();
        break;
      }
      if (*got == 0) break;
      crc = crc32_gzip_refl(crc, buf.data(), *got);
    }
    if (failed) {
      VX_TRY(damaged.skip(shown, std::move(*failed)));
      continue;
    }
    summary.files += 1;
    summary.bytes += f.uncompressed_size;
    // AE-2 entries record no CRC-32 (their authentication code was checked instead).
    if (f.has_crc() && crc != f.crc32) summary.warnings.push_back("CRC 不匹配：" + shown);
  }
  return damaged.answer(std::move(summary));
}

namespace {

// Archives with less than this in their files are extracted on the calling thread alone: starting
// workers would cost more than they save.
constexpr uint64_t kParallelMinBytes = 256 << 10;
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

// Decompresses, checks and writes one entry's bytes on a worker.
Status fill(ByteReader& in, EntryFile& out, const OrderedFiles& files, std::atomic<uint64_t>& written) {
  thread_local const std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
  for (;;) {
    if (files.stop()) return Error::cancelled();
    auto got = in.read(buf.get(), kChunk);
    if (!got) return std::move(got).error();
    if (*got == 0) return {};
    VX_TRY(out.write(buf.get(), *got));
    written.fetch_add(*got, std::memory_order_relaxed);
  }
}

}  // namespace

Result<Summary> extract(const ArchiveSource& source, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress) {
  auto opened = open_zip(source);
  if (!opened) return std::move(opened).error();
  const zip::Reader& reader = *(*opened)->reader;
  auto disk = DiskWriter::open(options.dest, options.overwrite);
  if (!disk) return std::move(disk).error();

  std::vector<uint64_t> work;
  if (options.entries) {
    work = *options.entries;
  } else {
    work.resize(reader.size());
    for (uint64_t i = 0; i < work.size(); ++i) work[i] = i;
  }

  Progress counts;
  for (uint64_t i : work) {
    if (i >= reader.size() || !reader.locate(i)) continue;
    const zip::FileHeader& f = reader.files()[i];
    if (f.name.empty() || !f.is_dir()) {
      counts.files_total += 1;
      counts.bytes_total += f.uncompressed_size;
    }
  }
  Summary summary;
  if (work.empty()) return summary;

  const bool parallel = OrderedPool<int>::default_workers() > 1 && counts.files_total > 1 &&
                        counts.bytes_total >= kParallelMinBytes;
  std::atomic<uint64_t> written{0};  // bytes of every entry so far, from the workers and from here
  auto report_bytes = [&](const std::string& current) {
    counts.bytes_done = written.load(std::memory_order_relaxed);
    report(progress, current, counts);
  };
  auto settled = [&](const std::string& name, uint64_t size) {
    counts.files_done += 1;
    summary.files += 1;
    summary.bytes += size;
    report_bytes(name);
  };
  OrderedFiles files(*disk, parallel ? OrderedPool<int>::default_workers() : 1, cancel, written,
                     {settled, report_bytes});
  NameReader names = legacy_names(reader, options.charset);

  for (uint64_t i : work) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    // An index past the end is the caller's mistake, not damage: it ends the extraction.
    if (i >= reader.size()) return files.after_earlier(std::move(reader.open_entry(i, options.password)).error());
    const zip::FileHeader& f = reader.files()[i];
    const std::string shown = shown_name(f, names);
    auto stream = reader.open_entry(i, options.password, shown);
    if (!stream) {
      VX_TRY(files.skip_damaged(shown, std::move(stream).error()));
      continue;
    }
    auto entry = disk->admit(utf8_flag(f.name) ? f.name : names.read(f.name), summary.warnings);
    if (!entry) continue;
    const std::string& name = entry->name;
    if (f.is_dir() || (!name.empty() && name.back() == '/')) {
      VX_TRY(files.make_folder(*entry, summary.warnings));
      continue;
    }
    if (f.is_symlink()) {
      summary.warnings.push_back("跳过符号链接：" + name);
      continue;
    }
    auto out = files.create_file(*entry, summary.warnings);
    if (!out) return std::move(out).error();
    if (!*out) continue;

    const uint16_t m = f.is_aes() ? f.actual_method : f.method;
    const bool large_dictionary =
        (m == zip::method::lzma || m == zip::method::xz) && f.uncompressed_size > kLargeDictionaryEntry;
    if (parallel && !large_dictionary) {
      std::shared_ptr<ByteReader> in = std::move(*stream);
      VX_TRY(files.submit(*entry, std::move(**out), f.uncompressed_size,
                          [in, &files, &written](EntryFile& file) { return fill(*in, file, files, written); },
                          decoder_memory((*opened)->file, reader, i, m)));
      continue;
    }

    // Here, on this thread, once every file before it has its name.
    VX_TRY(files.settle_all());
    auto copied = copy_stream(**stream, **out, cancel, [&](uint64_t n) {
      written.fetch_add(n, std::memory_order_relaxed);
      report_bytes(name);
    });
    if (!copied) {
      VX_TRY(files.skip_damaged(shown, std::move(copied).error()));
      continue;
    }
    VX_TRY((*out)->finish());
    settled(name, f.uncompressed_size);
  }
  VX_TRY(files.settle_all());
  return files.answer(std::move(summary));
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
