// The tar family and single compressed streams. Reading is one forward pass over our own
// decompressed stream (formats/tar/prepared), with libarchive parsing the tar headers; writing
// lives in formats/tar/create.
#include "tar_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "charset.h"
#include "disk_writer.h"
#include "entry_sink.h"
#include "formats/tar/create.h"
#include "formats/tar/prepared.h"
#include "formats/tar/tar_reader.h"
#include "name_guess.h"
#include "ordered_files.h"
#include "paths.h"
#include "util.h"

namespace vellox::tar_engine {

namespace fs = std::filesystem;
using tar::EntryKind;

namespace {

void report(const ProgressSink& progress, std::string current, uint64_t files_done, uint64_t files_total,
            uint64_t bytes_done, uint64_t bytes_total) {
  if (progress) progress(Progress{std::move(current), files_done, files_total, bytes_done, bytes_total});
}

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

// Reads a whole stream, counting and discarding its bytes.
Result<uint64_t> drain(ByteReader& reader) {
  std::vector<uint8_t> buf(kChunk);
  uint64_t total = 0;
  for (;;) {
    auto got = reader.read(buf.data(), buf.size());
    if (!got) return std::move(got).error();
    if (*got == 0) return total;
    total += *got;
  }
}

Result<ArchiveInfo> list_single(const ArchiveSource& source, Format format) {
  FileFacts facts = facts_of(source);
  ArchiveInfo info;
  info.format = format;
  Entry e;
  e.index = 0;
  e.path = e.name = single_name(source.name);
  e.compressed = facts.size;
  e.modified = facts.mtime;
  e.attrs = "A";
  info.entries.push_back(std::move(e));
  info.total_compressed = facts.size;
  return info;
}

// Extracts a single stream; the selection is not consulted, the one file is always written.
Result<Summary> extract_single(const ArchiveSource& source, Format format, DiskWriter& disk, const CancelFlag& cancel,
                               const ProgressSink& progress) {
  Summary summary;
  std::string name = single_name(source.name);
  auto relative = sanitize(name);
  if (!relative) return std::move(relative).error();
  auto prepared = tar::prepare(source, format);
  if (!prepared) return std::move(prepared).error();
  auto out = disk.create_file(EntryPath{name, std::move(relative).value()}, summary.warnings);
  if (!out) return std::move(out).error();
  if (!*out) return summary;
  uint64_t done = 0;
  auto on_bytes = [&](uint64_t n) {
    done += n;
    report(progress, name, 0, 0, done, 0);
  };
  auto written = copy_stream((*prepared)->reader(), **out, cancel, on_bytes);
  if (!written) return entry_failure(std::move(written).error(), name);
  VX_TRY((*out)->finish());
  report(progress, name, 1, 1, *written, *written);
  summary.files = 1;
  summary.bytes = *written;
  return summary;
}

// Which entries to extract: all, or the listed indices. Reading stops once the last selected
// index is behind us, so a damaged tail that no selected entry lies in is never reached.
class Selection {
 public:
  explicit Selection(const std::optional<std::vector<uint64_t>>& entries) : all_(!entries) {
    if (entries) chosen_ = *entries;
    std::sort(chosen_.begin(), chosen_.end());
  }
  bool holds(uint64_t index) const { return all_ || std::binary_search(chosen_.begin(), chosen_.end(), index); }
  bool done_after(uint64_t index) const { return !all_ && (chosen_.empty() || chosen_.back() <= index); }
  bool nothing() const { return !all_ && chosen_.empty(); }

 private:
  bool all_;
  std::vector<uint64_t> chosen_;
};

// A sparse member may declare a size far beyond its data; its holes are written as holes, and
// what one archive may declare that way is capped against the archive's own size. Hard links
// written as copies (past the file system's link limit) spend the same allowance.
constexpr uint64_t kHoleBytesPerArchiveByte = 4096;
constexpr uint64_t kHoleAllowance = uint64_t(16) << 30;

// Copies the current entry's data runs to `out` (a file, or HeldRuns below) at their offsets,
// leaving the gaps as holes.
template <class Out>
Status write_runs(tar::TarReader& reader, Out& out, uint64_t size, uint64_t& holes_left, const CancelFlag& cancel,
                  const std::function<void(uint64_t)>& on_bytes, const std::string& name) {
  uint64_t pos = 0;
  auto hole_to = [&](uint64_t offset) -> Status {
    uint64_t gap = offset - pos;
    if (gap > holes_left) return Error::limit("稀疏文件的空洞超出上限（压缩包大小的 4096 倍）：" + name);
    holes_left -= gap;
    pos = offset;
    return out.skip(gap);
  };
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    auto block = reader.next_block();
    if (!block) return entry_failure(std::move(block).error(), name);
    if (!*block) break;
    if ((*block)->offset < pos) return Error::corrupt("数据已损坏：" + name);
    VX_TRY(hole_to((*block)->offset));
    VX_TRY(out.write((*block)->bytes, (*block)->size));
    pos += (*block)->size;
    on_bytes((*block)->size);
  }
  if (pos < size) VX_TRY(hole_to(size));
  return {};
}

// An entry's data runs held in memory, for a worker to write with the gaps between them as holes.
// Only for entries whose declared size is small: data beyond that size is damage.
class HeldRuns {
 public:
  HeldRuns(uint64_t size, std::string name) : size_(size), name_(std::move(name)) {}

  Status skip(uint64_t n) {
    if (n > size_ - pos_) return Error::corrupt("数据已损坏：" + name_);
    pos_ += n;
    return {};
  }
  Status write(const uint8_t* buf, size_t n) {
    if (n > size_ - pos_) return Error::corrupt("数据已损坏：" + name_);
    if (!runs_.empty() && runs_.back().first + runs_.back().second == pos_)
      runs_.back().second += n;
    else
      runs_.emplace_back(pos_, n);
    data_.insert(data_.end(), buf, buf + n);
    pos_ += n;
    return {};
  }
  Status write_to(EntryFile& out) const {
    uint64_t pos = 0;
    size_t at = 0;
    for (const auto& [offset, length] : runs_) {
      VX_TRY(out.skip(offset - pos));
      VX_TRY(out.write(data_.data() + at, length));
      pos = offset + length;
      at += length;
    }
    return out.skip(pos_ - pos);
  }

 private:
  uint64_t size_, pos_ = 0;
  std::string name_;
  std::vector<uint8_t> data_;                      // the runs, back to back
  std::vector<std::pair<uint64_t, size_t>> runs_;  // each run's offset in the file and length
};

// The reader of an archive's names, having weighed (under auto) the names the listing weighs:
// extraction meets the first legacy name before the ones after it, so it reads them ahead in a
// pass of its own. A pass that fails partway decides from what it read.
NameReader weigh_names(const ArchiveSource& source, Format format, Charset choice) {
  NameReader names(choice, {});
  if (!names.wants_evidence()) return names;
  auto prepared = tar::prepare(source, format);
  if (!prepared) return names;
  auto reader = tar::TarReader::open((*prepared)->reader());
  if (!reader) return names;
  while (names.wants_evidence()) {
    auto next = (*reader)->next();
    if (!next || !*next || !(*next)->path) break;
    names.add_evidence(*(*next)->path);
  }
  return names;
}

// Archives smaller than this are extracted on the calling thread alone.
constexpr uint64_t kParallelMinBytes = 256 << 10;
// Files up to this size are read into memory and written on a worker while the next entries are
// read; larger ones are written here, as they are read.
constexpr uint64_t kHeldAtMost = 1 << 20;

Result<Summary> extract_tar(const ArchiveSource& source, Format format, const ExtractOptions& options, DiskWriter& disk,
                            const CancelFlag& cancel, const ProgressSink& progress) {
  auto prepared = tar::prepare(source, format);
  if (!prepared) return std::move(prepared).error();
  Selection selection(options.entries);
  Summary summary;
  if (selection.nothing()) return summary;
  auto reader = tar::TarReader::open((*prepared)->reader(), format);
  if (!reader) return std::move(reader).error();
  const uint64_t archive_size = facts_of(source).size;
  uint64_t files_done = 0;
  std::atomic<uint64_t> bytes_done{0};
  uint64_t holes_left = kHoleAllowance + archive_size * kHoleBytesPerArchiveByte;
  auto report_bytes = [&](const std::string& name) {
    report(progress, name, files_done, 0, bytes_done.load(std::memory_order_relaxed), 0);
  };
  auto settled = [&](const std::string& name, uint64_t size) {
    ++files_done;
    ++summary.files;
    summary.bytes += size;
    report_bytes(name);
  };
  const bool parallel = OrderedPool<int>::default_workers() > 1 && archive_size >= kParallelMinBytes;
  OrderedFiles files(disk, OrderedPool<int>::default_workers(), cancel, bytes_done, {settled, report_bytes});
  // Where each file written so far went (stored relative path → path as written), for hard links.
  std::unordered_map<std::string, std::string> written;
  // ASCII and UTF-8 names need no code page; the archive's is settled at its first legacy name.
  std::optional<NameReader> names;
  auto name_of = [&](const std::string& raw) {
    if (!names && options.charset == Charset::autodetect && !is_legacy_name(raw)) return raw;
    if (!names) names.emplace(weigh_names(source, format, options.charset));
    return names->read(raw);
  };
  for (uint64_t index = 0;; ++index) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    auto next = (*reader)->next();
    if (!next) return files.after_earlier(std::move(next).error());
    if (!*next) break;
    const tar::TarEntry& entry = **next;
    if (!selection.holds(index)) continue;
    if (!entry.path) return files.after_earlier(Error::corrupt("tar entry path cannot be read"));
    auto target = disk.admit(name_of(*entry.path), summary.warnings);
    if (target) {
      const std::string& name = target->name;
      if (entry.kind == EntryKind::regular) {
        auto out = files.create_file(*target, summary.warnings);
        if (!out) return std::move(out).error();
        if (*out) {
          size_t slash = target->relative.rfind('/');
          written[target->relative] =
              slash == std::string::npos ? (*out)->name() : target->relative.substr(0, slash + 1) + (*out)->name();
          const uint64_t size = entry.size.value_or(0);
          uint64_t data = 0;  // progress counts bytes as they are read
          auto on_bytes = [&](uint64_t n) {
            data += n;
            bytes_done.fetch_add(n, std::memory_order_relaxed);
            report_bytes(name);
          };
          if (parallel && size <= kHeldAtMost) {
            auto runs = std::make_shared<HeldRuns>(size, name);
            if (auto held = write_runs(**reader, *runs, size, holes_left, cancel, on_bytes, name); !held)
              return files.after_earlier(std::move(held).error());
            VX_TRY(files.submit(*target, std::move(**out), data, [runs, &files](EntryFile& file) -> Status {
              if (files.stop()) return Error::cancelled();
              return runs->write_to(file);
            }));
          } else {
            // Here, on this thread, once every file before it has its name.
            VX_TRY(files.settle_all());
            VX_TRY(write_runs(**reader, **out, size, holes_left, cancel, on_bytes, name));
            VX_TRY((*out)->finish());
            settled(name, data);
          }
        }
      } else if (entry.kind == EntryKind::hardlink) {
        // The link's target must have its name first.
        VX_TRY(files.settle_all());
        const std::string link_name = name_of(entry.link_target.value_or(""));
        auto link = sanitize(link_name);
        auto earlier = link ? written.find(*link) : written.end();
        if (earlier == written.end()) {
          summary.warnings.push_back("跳过硬链接 " + name + "：链接目标不在已解压的文件中：" + link_name);
        } else {
          std::string as_written = earlier->second;  // copied: the map may grow below
          // Copies in place of links the file system refuses spend the holes' allowance.
          auto made = disk.create_hard_link(*target, as_written, cancel, holes_left, summary.warnings);
          if (!made) return std::move(made).error();
          if (*made) {
            written[target->relative] = as_written;
            ++files_done;
            ++summary.files;
          }
        }
      } else if (entry.kind == EntryKind::directory) {
        VX_TRY(files.make_folder(*target, summary.warnings));
      } else {
        summary.warnings.push_back("跳过非常规条目：" + name);
      }
    }
    if (selection.done_after(index)) break;
  }
  VX_TRY(files.settle_all());
  return summary;
}

}  // namespace

Result<ArchiveInfo> list(const ArchiveSource& source, Format format, const OpenOptions& options) {
  if (is_single_stream(format)) return list_single(source, format);
  uint64_t archive_size = facts_of(source).size;
  auto prepared = tar::prepare(source, format);
  if (!prepared) return std::move(prepared).error();
  auto reader = tar::TarReader::open((*prepared)->reader(), format);
  if (!reader) return std::move(reader).error();
  ArchiveInfo info;
  info.format = format;
  NameReader names(options.charset, {});
  auto add = [&](const std::string& raw, Entry e) {
    std::string shown = display_path(names.read(raw));
    if (shown.empty()) return;  // the "./" that opens many tar files
    auto slash = shown.rfind('/');
    e.name = slash == std::string::npos ? shown : shown.substr(slash + 1);
    e.path = std::move(shown);
    info.total_size += e.size;
    EntrySink::add(info, std::move(e));
  };
  // Under auto, the first entries wait here until the guess has weighed their names.
  std::vector<std::pair<std::string, Entry>> held;
  auto release = [&] {
    for (auto& [raw, e] : held) add(raw, std::move(e));
    held = {};
  };
  for (uint64_t index = 0;; ++index) {
    auto next = (*reader)->next();
    if (!next) return std::move(next).error();
    if (!*next) break;
    const tar::TarEntry& entry = **next;
    if (!entry.path) return Error::corrupt("tar entry path cannot be read");
    Entry e;
    e.index = index;
    e.is_dir = entry.kind == EntryKind::directory;
    bool is_link = entry.kind == EntryKind::symlink || entry.kind == EntryKind::hardlink;
    e.size = e.is_dir || is_link ? 0 : entry.size.value_or(0);
    e.compressed = e.size;
    e.modified = entry.mtime.value_or(0);
    bool read_only = entry.mode && (*entry.mode & 0200) == 0;
    e.attrs = attr_of(e.is_dir, read_only, is_link);
    names.add_evidence(*entry.path);
    if (names.wants_evidence()) {
      held.emplace_back(*entry.path, std::move(e));
      continue;
    }
    release();
    add(*entry.path, std::move(e));
  }
  release();
  info.total_compressed = archive_size;
  info.charset = names.charset();
  return info;
}

Result<Summary> test(const ArchiveSource& source, Format format, const OpenOptions& options) {
  auto prepared = tar::prepare(source, format);
  if (!prepared) return std::move(prepared).error();
  Summary summary;
  if (is_single_stream(format)) {
    auto read = drain((*prepared)->reader());
    if (!read) return entry_failure(std::move(read).error(), single_name(source.name));
    summary.files = 1;
    summary.bytes = *read;
    return summary;
  }
  auto reader = tar::TarReader::open((*prepared)->reader(), format);
  if (!reader) return std::move(reader).error();
  for (;;) {
    auto next = (*reader)->next();
    if (!next) return std::move(next).error();
    if (!*next) break;
    if ((*next)->kind == EntryKind::directory) continue;
    auto read = drain((*reader)->data());
    if (!read) return entry_failure(std::move(read).error(), decode((*next)->path.value_or(""), options.charset));
    ++summary.files;
    summary.bytes += (*next)->size.value_or(0);
  }
  return summary;
}

Result<Summary> extract(const ArchiveSource& source, Format format, const ExtractOptions& options,
                        const CancelFlag& cancel, const ProgressSink& progress) {
  auto disk = DiskWriter::open(options.dest, options.overwrite);
  if (!disk) return std::move(disk).error();
  if (is_single_stream(format)) return extract_single(source, format, *disk, cancel, progress);
  return extract_tar(source, format, options, *disk, cancel, progress);
}

Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress) {
  return tar::create(options, cancel, progress);
}

}  // namespace vellox::tar_engine
