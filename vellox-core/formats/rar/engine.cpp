#include "formats/rar/engine.h"

#include <algorithm>

#include "text/name_guess.h"
#include "pipeline/paths.h"
#include "pipeline/driver.h"

namespace vellox::rar_engine {

namespace {

bool has_password(const std::optional<std::string>& password) { return password && !password->empty(); }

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

namespace {

// RAR members are read in archive order (a solid archive decodes the members before a wanted one
// first); the reader keeps the member table, so the cursor jumps to each wanted member.
class RarCursor : public EntryCursor {
 public:
  RarCursor(std::unique_ptr<rar::Archive> archive, Purpose purpose, Charset charset)
      : archive_(std::move(archive)),
        purpose_(purpose),
        names_(legacy_names(*archive_, charset)) {}

  Result<const EntryRecord*> next(const Selection& wanted) override {
    auto i = wanted.first_from(next_);
    if (!i || *i >= archive_->member_count()) {
      next_ = archive_->member_count();
      return nullptr;
    }
    next_ = *i + 1;
    const size_t index = static_cast<size_t>(*i);
    // Listing ends at a member whose header cannot be read, keeping what came before it; a
    // test or an extraction fails there, since that damage is what they exist to find.
    auto m = purpose_ == Purpose::extract ? archive_->entry(index) : archive_->member(index);
    if (m && purpose_ == Purpose::test && !m->is_dir) m = archive_->entry(index);
    if (!m) {
      if (purpose_ != Purpose::list) return m.error();
      next_ = archive_->member_count();
      return nullptr;
    }
    member_ = std::move(m).value();
    record_ = EntryRecord{};
    record_.index = *i;
    record_.name = entry_name(stored_name(member_, names_));
    record_.size = member_.is_dir ? 0 : member_.size.value_or(0);
    record_.size_known = member_.is_dir || member_.size.has_value();
    record_.kind = member_.is_dir        ? EntryKind::folder
                   : member_.is_hard_link ? EntryKind::hardlink
                   : member_.is_symlink   ? EntryKind::symlink
                                          : EntryKind::file;
    if (member_.link) record_.link = member_.is_hard_link ? entry_name(*member_.link) : *member_.link;
    return &record_;
  }

  Entry listed() const override {
    Entry e;
    e.path = record_.name;
    if (e.path.empty()) return e;
    e.name = last_component(e.path);
    e.index = record_.index;
    e.is_dir = member_.is_dir;
    e.encrypted = member_.encrypted;
    e.size = record_.size;
    e.compressed = member_.is_dir ? 0 : member_.packed_size;
    e.modified = member_.mtime && *member_.mtime > 0 ? *member_.mtime : 0;
    e.crc = member_.crc32;
    e.attrs = attr_of(member_.is_dir, (member_.attributes & 1) != 0, member_.is_symlink);
    return e;
  }

  Status read(EntryOutput& out, const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes) override {
    ProgressWriter writer(cancel, on_bytes, out);
    auto copied = archive_->copy(static_cast<size_t>(record_.index), writer);
    if (!copied) return copied.error();
    return {};
  }

  bool has_hard_links() const override { return true; }
  Progress totals(const Selection& wanted) const override {
    Progress state;
    for (size_t i = 0; i < archive_->member_count(); ++i) {
      if (!wanted.holds(i)) continue;
      auto m = archive_->member(i);
      if (!m || m->is_dir) continue;
      state.files_total += 1;
      state.bytes_total += m->size.value_or(0);
    }
    return state;
  }
  uint64_t archive_bytes() const override { return 0; }
  uint64_t count() const override { return archive_->member_count(); }
  void complete(ArchiveInfo& info) const override { info.charset = names_.charset(); }
  // What could be written is written; the members lost to the damage make it a failure.
  Status ended() const override {
    if (auto damage = archive_->damage()) return *damage;
    return {};
  }

 private:
  std::unique_ptr<rar::Archive> archive_;
  Purpose purpose_;
  NameReader names_;
  uint64_t next_ = 0;
  rar::Member member_;
  EntryRecord record_;
};

pipeline::OpenedCursor open_cursor(const ArchiveSource& source, Purpose purpose, const OpenOptions& options) {
  auto opened = open(source, options.password);
  if (!opened) return std::move(opened).error();
  // A damaged member table is reported, not listed or tested shorter than the archive is.
  if (purpose != Purpose::extract)
    if (auto damage = (*opened)->damage()) return *damage;
  return std::unique_ptr<EntryCursor>(std::make_unique<RarCursor>(std::move(opened).value(), purpose, options.charset));
}

}  // namespace

Result<ArchiveInfo> list(const ArchiveSource& source, const OpenOptions& options) {
  return pipeline::list(open_cursor(source, Purpose::list, options), Format::rar, EntryChoice::of(options));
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

}  // namespace vellox::rar_engine
