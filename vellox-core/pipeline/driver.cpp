#include "pipeline/driver.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <unordered_map>

#include "pipeline/damaged_entries.h"
#include "pipeline/disk_writer.h"
#include "pipeline/entry_sink.h"
#include "pipeline/ordered_files.h"
#include "platform/ordered_pool.h"
#include "pipeline/paths.h"
#include "pipeline/held_data.h"

namespace vellox::pipeline {

namespace {

// Archives smaller than this are extracted on the calling thread alone: starting workers would
// cost more than they save.
constexpr uint64_t kParallelMinBytes = 256 << 10;
// Entries of formats read in order, up to this size, are read into memory and written on a
// worker while the cursor reads on; larger ones are written here, as they are read.
constexpr uint64_t kHeldAtMost = 1 << 20;
// Sparse data may declare a size far beyond what the archive holds; its holes are written as
// holes, and what one archive may declare that way is capped against the archive's own size.
// Hard links written as copies (past the file system's link limit) spend the same allowance.
constexpr uint64_t kHoleBytesPerArchiveByte = 4096;
constexpr uint64_t kHoleAllowance = uint64_t(16) << 30;
// A symbolic link whose target is its data: a path, never more than the file system allows.
constexpr size_t kLinkTargetMost = 4096;

class Discard : public EntryOutput {
 public:
  Status write(const uint8_t*, size_t) override { return {}; }
  Status skip(uint64_t) override { return {}; }
};

// A symbolic link's target, read from its data.
class LinkText : public EntryOutput {
 public:
  explicit LinkText(std::string name) : name_(std::move(name)) {}
  Status write(const uint8_t* buf, size_t n) override {
    if (n > kLinkTargetMost - text_.size()) return Error::corrupt("符号链接目标过长：" + name_);
    text_.append(reinterpret_cast<const char*>(buf), n);
    return {};
  }
  Status skip(uint64_t) override { return Error::corrupt("数据已损坏：" + name_); }
  const std::string& text() const { return text_; }

 private:
  std::string name_;
  std::string text_;
};

// Spends an entry's holes from the archive's allowance.
class HoleBudget : public EntryOutput {
 public:
  HoleBudget(EntryOutput& out, uint64_t& left, const std::string& name) : out_(out), left_(left), name_(name) {}
  Status write(const uint8_t* buf, size_t n) override { return out_.write(buf, n); }
  Status skip(uint64_t n) override {
    if (n > left_) return Error::limit("稀疏文件的空洞超出上限（压缩包大小的 4096 倍）：" + name_);
    left_ -= n;
    return out_.skip(n);
  }

 private:
  EntryOutput& out_;
  uint64_t& left_;
  const std::string& name_;
};

// The path a file took below the destination ("keep both" may have given it another name).
std::string placed_path(const EntryPath& entry, const EntryFile& file) {
  const size_t slash = entry.relative.rfind('/');
  return slash == std::string::npos ? file.name() : entry.relative.substr(0, slash + 1) + file.name();
}

}  // namespace

Result<ArchiveInfo> list(OpenedCursor opened, Format format, EntryChoice choice) {
  if (!opened) return std::move(opened).error();
  EntryCursor& cursor = **opened;
  ArchiveInfo info;
  info.format = format;
  for (;;) {
    auto next = cursor.next(choice.cursor_selection());
    if (!next) return std::move(next).error();
    if (!*next) break;
    const uint64_t index = (*next)->index;
    Entry e = cursor.listed();
    if (e.path.empty()) continue;
    if (!choice.holds(index, e.path)) continue;
    info.total_size += e.size;
    info.total_compressed += e.compressed;
    info.encrypted |= e.encrypted;
    if (!EntrySink::add(info, std::move(e))) return Error::cancelled();
  }
  VX_TRY(choice.unmet(cursor.count()));
  cursor.complete(info);
  return info;
}

namespace {

// The one walk that reads chosen entries' data through to `out` without making files: testing
// (into nothing, links' data checked too) and writing files' data out to a descriptor.
struct ReadThrough {
  EntryOutput& out;
  // Data goes somewhere: links and special entries give nothing, and failing to write it (or a
  // cancellation) ends the walk instead of counting as damage.
  bool writing;
  const CancelFlag& cancel;
  const ProgressSink& progress;
};

Result<Summary> read_through(EntryCursor& cursor, EntryChoice& choice, const ReadThrough& how) {
  Summary summary;
  DamagedEntries damaged;
  const bool local = cursor.damage_is_local();
  Progress counts;
  for (;;) {
    if (how.cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    auto next = cursor.next(choice.cursor_selection());
    if (!next) return std::move(next).error();
    if (!*next) break;
    const EntryRecord& r = **next;
    const std::string shown = display_path(r.name);
    if (!choice.holds(r.index, shown)) continue;
    if (r.broken) {
      if (!local) return *r.broken;
      VX_TRY(damaged.skip(shown, *r.broken));
      continue;
    }
    if (r.kind == EntryKind::folder) continue;
    if (how.writing && r.kind != EntryKind::file) continue;
    uint64_t read = 0;
    auto on_bytes = [&](uint64_t n) {
      read += n;
      if (!how.progress) return;
      counts.bytes_done += n;
      counts.current = shown;
      how.progress(counts);
    };
    if (auto checked = cursor.read(how.out, how.cancel, on_bytes); !checked) {
      const Error::Kind kind = checked.error().kind();
      if (!local || (how.writing && (kind == Error::Kind::io || kind == Error::Kind::cancelled)))
        return std::move(checked).error();
      VX_TRY(damaged.skip(shown, std::move(checked).error()));
      continue;
    }
    // An entry the listing leaves out is checked but not counted, so listing and testing
    // speak of the same entries.
    if (shown.empty()) continue;
    counts.files_done += 1;
    summary.files += 1;
    summary.bytes += r.size != 0 ? r.size : read;
  }
  VX_TRY(cursor.ended());
  VX_TRY(choice.unmet(cursor.count()));
  return damaged.answer(std::move(summary));
}

// Entry data for a descriptor (standard output): written whole, holes as zeros.
class DescriptorOutput : public EntryOutput {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}
  Status write(const uint8_t* buf, size_t n) override {
    while (n > 0) {
      ssize_t done = ::write(fd_, buf, n);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return Error::io(IoError::from_errno(errno, "标准输出"));
      buf += done;
      n -= static_cast<size_t>(done);
    }
    return {};
  }
  Status skip(uint64_t n) override {
    static const uint8_t zeros[64 << 10] = {};
    while (n > 0) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(n, sizeof zeros));
      VX_TRY(write(zeros, part));
      n -= part;
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Result<Summary> test(OpenedCursor opened, EntryChoice choice) {
  if (!opened) return std::move(opened).error();
  Discard discard;
  const CancelFlag never{false};
  const ProgressSink none;
  return read_through(**opened, choice, {discard, false, never, none});
}

Result<Summary> extract(OpenedCursor opened, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress) {
  if (!opened) return std::move(opened).error();
  EntryCursor& cursor = **opened;
  EntryChoice choice = EntryChoice::of(options);
  if (options.data_fd) {
    DescriptorOutput out(*options.data_fd);
    return read_through(cursor, choice, {out, true, cancel, progress});
  }
  auto disk = DiskWriter::open(options.dest, options.overwrite);
  if (!disk) return std::move(disk).error();
  const Selection& wanted = choice.cursor_selection();
  Summary summary;
  // Totals known up front count by index; entries chosen by name are known only as they come.
  Progress counts = choice.by_name() ? Progress{} : cursor.totals(wanted);
  const size_t workers = OrderedPool<int>::default_workers();
  // One file, when the format knows it, gains nothing from workers.
  const bool parallel = workers > 1 && cursor.archive_bytes() >= kParallelMinBytes && counts.files_total != 1;
  std::atomic<uint64_t> written{0};  // bytes of every entry so far, from the workers and from here
  auto report_bytes = [&](const std::string& current) {
    if (!progress) return;
    counts.bytes_done = written.load(std::memory_order_relaxed);
    counts.current = current;
    progress(counts);
  };
  auto settled = [&](const std::string& name, uint64_t size) {
    counts.files_done += 1;
    summary.files += 1;
    summary.bytes += size;
    report_bytes(name);
  };
  OrderedFiles files(*disk, parallel ? workers : 1, cancel, written, {settled, report_bytes});
  uint64_t allowance = kHoleAllowance + cursor.archive_bytes() * kHoleBytesPerArchiveByte;
  // Where each file written so far went (stored relative path → path as written), for hard links.
  std::unordered_map<std::string, std::string> placed;
  const bool local = cursor.damage_is_local();
  auto entry_failed = [&](const std::string& shown, Error e) -> Status {
    if (local) return files.skip_damaged(shown, std::move(e));
    return files.after_earlier(std::move(e));
  };

  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    auto next = cursor.next(wanted);
    if (!next) return files.after_earlier(std::move(next).error());
    if (!*next) break;
    const EntryRecord& r = **next;
    if (choice.by_name() && !choice.holds(r.index, display_path(r.name))) continue;
    if (r.broken) {
      VX_TRY(entry_failed(display_path(r.name), *r.broken));
      continue;
    }
    auto target = disk->admit(r.name, summary.warnings);
    if (!target) continue;
    const std::string& name = target->name;
    // The entry's data into `out`, its holes spent from the allowance: the bytes it held.
    auto read_counted = [&](EntryOutput& out) -> Result<uint64_t> {
      HoleBudget budget(out, allowance, name);
      uint64_t data = 0;
      VX_TRY(cursor.read(budget, cancel, [&](uint64_t n) {
        data += n;
        written.fetch_add(n, std::memory_order_relaxed);
        report_bytes(name);
      }));
      return data;
    };

    if (r.kind == EntryKind::folder) {
      VX_TRY(files.make_folder(*target, summary.warnings));
      continue;
    }
    if (r.kind == EntryKind::special) {
      summary.warnings.push_back("跳过非常规条目：" + name);
      continue;
    }
    if (r.kind == EntryKind::symlink) {
      LinkText text(name);
      if (!r.link)
        if (auto read = cursor.read(text, cancel, [](uint64_t) {}); !read) {
          VX_TRY(entry_failed(display_path(r.name), std::move(read).error()));
          continue;
        }
      // Made here, outside the ordered files: every file before it has its name first.
      VX_TRY(files.settle_all());
      auto made = disk->create_symlink(*target, r.link ? *r.link : text.text(), summary.warnings);
      if (!made) return std::move(made).error();
      if (*made) settled(name, 0);
      continue;
    }
    if (r.kind == EntryKind::hardlink) {
      // The link's target must have its name first.
      VX_TRY(files.settle_all());
      const std::string link_name = r.link.value_or("");
      auto link = sanitize(link_name);
      auto earlier = link ? placed.find(*link) : placed.end();
      if (earlier == placed.end()) {
        summary.warnings.push_back("跳过硬链接 " + name + "：链接目标不在已解压的文件中：" + link_name);
        continue;
      }
      std::string as_written = earlier->second;  // copied: the map may grow below
      auto made = disk->create_hard_link(*target, as_written, cancel, allowance, summary.warnings);
      if (!made) return std::move(made).error();
      if (*made) {
        placed[target->relative] = as_written;
        counts.files_done += 1;
        summary.files += 1;
      }
      continue;
    }

    auto out = files.create_file(*target, summary.warnings);
    if (!out) return std::move(out).error();
    if (!*out) continue;
    if (cursor.has_hard_links()) placed[target->relative] = placed_path(*target, **out);
    if (parallel) {
      if (auto job = cursor.detach()) {
        auto fill = [fill = std::move(job->fill), &files, &written](EntryFile& file) {
          return fill(file, [&files] { return files.stop(); }, written);
        };
        VX_TRY(files.submit(*target, std::move(**out), r.size, std::move(fill), job->memory));
        continue;
      }
      if (r.size_known && r.size <= kHeldAtMost && cursor.writes_on_workers()) {
        auto held = std::make_shared<HeldData>(r.size, name);
        auto data = read_counted(*held);
        if (!data) {
          VX_TRY(entry_failed(display_path(r.name), std::move(data).error()));
          continue;
        }
        VX_TRY(files.submit(*target, std::move(**out), *data, [held, &files](EntryFile& file) -> Status {
          if (files.stop()) return Error::cancelled();
          return held->write_to(file);
        }));
        continue;
      }
    }
    // Here, on this thread, once every file before it has its name.
    VX_TRY(files.settle_all());
    auto data = read_counted(**out);
    if (!data) {
      VX_TRY(entry_failed(display_path(r.name), std::move(data).error()));
      continue;
    }
    // A write error may only show when the file is closed (a full disk, a network file system).
    VX_TRY((*out)->finish());
    settled(name, *data);
  }
  VX_TRY(files.settle_all());
  VX_TRY(cursor.ended());
  VX_TRY(choice.unmet(cursor.count()));
  return files.answer(std::move(summary));
}

}  // namespace vellox::pipeline
