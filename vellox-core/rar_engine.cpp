#include "rar_engine.h"

#include <algorithm>

#include "damaged_entries.h"
#include "disk_writer.h"
#include "entry_sink.h"
#include "name_guess.h"
#include "paths.h"

namespace vellox::rar_engine {

namespace {

bool has_password(const std::optional<std::string>& password) { return password && !password->empty(); }

// Testing reads every byte and keeps none.
class DiscardSink : public rar::Sink {
 public:
  Result<size_t> write(const uint8_t*, size_t n) override { return n; }
};

std::string last_component(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// RAR 4 names without a Unicode form, read together in one code page (or the one chosen); the
// host of the first such member says whether OEM code pages are to be expected.
NameReader legacy_names(rar::Archive& archive, Charset choice) {
  NameHost host = NameHost::unknown;
  for (size_t i = 0; i < archive.member_count(); ++i) {
    auto m = archive.member(i);
    if (m && m->legacy_name) {
      host = m->dos_host ? NameHost::dos : NameHost::posix;
      break;
    }
  }
  NameReader names(choice, {host});
  for (size_t i = 0; i < archive.member_count() && names.wants_evidence(); ++i) {
    auto m = archive.member(i);
    if (!m) break;
    names.add_evidence(m->legacy_name ? *m->legacy_name : m->name);
  }
  return names;
}

std::string stored_name(const rar::Member& m, NameReader& names) {
  return m.legacy_name ? names.read(*m.legacy_name) : m.name;
}

}  // namespace

Result<size_t> ProgressWriter::write(const uint8_t* data, size_t n) {
  if (cancel_.load(std::memory_order_relaxed)) return Error::cancelled();
  const size_t chunk = std::min(n, kChunk);
  auto written = out_.write(data, chunk);
  if (!written) return Error::io(IoError{written.error().io_code(), written.error().text()});
  on_bytes_(static_cast<uint64_t>(chunk));
  return chunk;
}

std::string entry_name(std::string_view stored) {
  std::string name(stored);
  for (char& c : name)
    if (c == '\\') c = '/';
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

Result<std::unique_ptr<rar::Archive>> open(const ArchiveSource& source,
                                           const std::optional<std::string>& password) {
  auto file = source.open();
  if (!file) return std::move(file).error();
  rar::OpenParams params;
  if (has_password(password)) params.password = *password;
  // The first part names the file whose neighbours may be the other volumes of a RAR set.
  auto archive = rar::open_rar_path(source.parts.front(), std::move(*file), params);
  return archive;
}

Result<ArchiveInfo> list(const ArchiveSource& source, const OpenOptions& options) {
  auto opened = open(source, options.password);
  if (!opened) return std::move(opened).error();
  rar::Archive& archive = **opened;
  // A damaged member table is reported, not listed shorter than the archive is.
  if (auto damage = archive.damage()) return *damage;
  ArchiveInfo info;
  info.path = path_text(source.name);
  info.format = Format::rar;
  NameReader names = legacy_names(archive, options.charset);
  for (size_t i = 0; i < archive.member_count(); ++i) {
    auto m = archive.member(i);
    if (!m) break;  // an unreadable member ends the listing; what came before it stands
    Entry e;
    e.path = entry_name(stored_name(*m, names));
    if (e.path.empty()) continue;
    e.name = last_component(e.path);
    e.index = i;
    e.is_dir = m->is_dir;
    e.encrypted = m->encrypted;
    e.size = m->is_dir ? 0 : m->size.value_or(0);
    e.compressed = m->is_dir ? 0 : m->packed_size;
    e.modified = m->mtime && *m->mtime > 0 ? *m->mtime : 0;
    e.crc = m->crc32;
    e.attrs = attr_of(m->is_dir, (m->attributes & 1) != 0, m->is_symlink);
    info.total_size += e.size;
    info.total_compressed += e.compressed;
    info.encrypted |= e.encrypted;
    EntrySink::add(info, std::move(e));
  }
  info.charset = names.charset();
  return info;
}

Result<Summary> test(const ArchiveSource& source, const OpenOptions& options) {
  auto opened = open(source, options.password);
  if (!opened) return std::move(opened).error();
  rar::Archive& archive = **opened;
  if (auto damage = archive.damage()) return *damage;
  Summary summary;
  DamagedEntries damaged;
  DiscardSink discard;
  for (size_t i = 0; i < archive.member_count(); ++i) {
    auto m = archive.member(i);
    // A member whose header cannot be read is damage the test exists to find: it fails the
    // test rather than being skipped (the reader only fails member details for such headers).
    if (!m) return m.error();
    if (m->is_dir) continue;
    auto entry = archive.entry(i);
    if (!entry) return entry.error();
    auto copied = archive.copy(i, discard);
    if (!copied) {
      VX_TRY(damaged.skip(entry_name(entry->name), copied.error()));
      continue;
    }
    summary.files += 1;
    summary.bytes += entry->size.value_or(0);
  }
  return damaged.answer(std::move(summary));
}

Result<Summary> extract(const ArchiveSource& source, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress) {
  auto opened = open(source, options.password);
  if (!opened) return std::move(opened).error();
  rar::Archive& archive = **opened;
  auto disk = DiskWriter::open(options.dest, options.overwrite);
  if (!disk) return std::move(disk).error();

  std::vector<uint64_t> work;
  if (options.entries) {
    work = *options.entries;
  } else {
    for (size_t i = 0; i < archive.member_count(); ++i) work.push_back(i);
  }

  Progress state;
  for (uint64_t i : work) {
    auto m = archive.member(static_cast<size_t>(i));
    if (!m || m->is_dir) continue;
    state.files_total += 1;
    state.bytes_total += m->size.value_or(0);
  }

  Summary summary;
  DamagedEntries damaged;
  NameReader names = legacy_names(archive, options.charset);
  for (uint64_t i : work) {
    if (cancel.load()) return Error::cancelled();
    auto entry = archive.entry(static_cast<size_t>(i));
    if (!entry) return entry.error();
    auto path = disk->admit(entry_name(stored_name(*entry, names)), summary.warnings);
    if (!path) continue;
    const std::string& name = path->name;
    if (entry->is_dir) {
      VX_TRY(disk->make_folder(*path, summary.warnings));
      continue;
    }
    if (entry->is_symlink) {
      summary.warnings.push_back("跳过符号链接：" + name);
      continue;
    }
    auto file = disk->create_file(*path, summary.warnings);
    if (!file) return std::move(file).error();
    if (!*file) continue;
    state.current = name;
    ProgressWriter writer(
        cancel,
        [&](uint64_t n) {
          state.bytes_done += n;
          if (progress) progress(state);
        },
        **file);
    auto copied = archive.copy(static_cast<size_t>(i), writer);
    if (!copied) {
      VX_TRY(damaged.skip(name, copied.error()));
      continue;
    }
    // A write error may only show when the file is closed (a full disk, a network file system).
    VX_TRY((*file)->finish());
    state.files_done += 1;
    summary.files += 1;
    const uint64_t size = entry->size.value_or(0);
    summary.bytes += size != 0 ? size : *copied;
    if (progress) progress(state);
  }
  // What could be written is written; the members lost to the damage make it a failure.
  if (auto damage = archive.damage()) return *damage;
  return damaged.answer(std::move(summary));
}

}  // namespace vellox::rar_engine
