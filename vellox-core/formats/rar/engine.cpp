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

rar::RarResult<size_t> ProgressWriter::write(const uint8_t* data, size_t n) {
  if (cancel_.load(std::memory_order_relaxed)) return rar::RarError::cancelled();
  const size_t chunk = std::min(n, kChunk);
  auto written = out_.write(data, chunk);
  if (!written) return rar::RarError::from_io(IoError{written.error().io_code(), written.error().text()});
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

Error map_error_with(const rar::RarError& e, bool password_given) {
  using K = rar::RarError::Kind;
  switch (e.kind) {
    case K::io: return Error::io(e.io);
    case K::cancelled: return Error::cancelled();
    case K::not_rar: return Error::unsupported("不是有效的 RAR 归档（签名不符）");
    case K::unsupported_version: return Error::unsupported("不支持的 RAR 版本：" + std::to_string(e.number));
    case K::crc_mismatch: return Error::corrupt("数据校验失败：" + e.text);
    case K::blake2_mismatch: return Error::corrupt("BLAKE2 校验失败：" + e.text);
    case K::volume_checksum_mismatch: return Error::corrupt("分卷数据校验失败：" + e.text);
    case K::missing_volume: return Error::other("缺少第 " + std::to_string(e.number) + " 卷，无法解压 " + e.text);
    case K::password_needed: return password_given ? Error::wrong_password() : Error::password_required();
    case K::wrong_password: return Error::wrong_password();
    case K::unsupported_method:
      return Error::unsupported("不支持的 RAR 压缩方法 " + std::to_string(e.number) + "（版本 " +
                                std::to_string(e.number2) + "）");
    case K::unsupported_encryption: return Error::unsupported("不支持的 RAR 加密版本：" + std::to_string(e.number));
    case K::limit: return Error::limit(e.text);
    case K::corrupt: return Error::corrupt(e.text);
  }
  return Error::corrupt(e.text);
}

Result<std::unique_ptr<rar::Archive>> open(const ArchiveSource& source,
                                           const std::optional<std::string>& password) {
  auto file = source.open();
  if (!file) return std::move(file).error();
  rar::OpenParams params;
  const bool given = has_password(password);
  if (given) params.password = *password;
  // The first part names the file whose neighbours may be the other volumes of a RAR set.
  auto archive = rar::open_rar_path(source.parts.front(), std::move(*file), params);
  if (!archive) return map_error_with(archive.error(), given);
  return std::move(*archive);
}

namespace {

// RAR members are read in archive order (a solid archive decodes the members before a wanted one
// first); the reader keeps the member table, so the cursor jumps to each wanted member.
class RarCursor : public EntryCursor {
 public:
  RarCursor(std::unique_ptr<rar::Archive> archive, Purpose purpose, bool password_given, Charset charset)
      : archive_(std::move(archive)),
        purpose_(purpose),
        given_(password_given),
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
      if (purpose_ != Purpose::list) return map_error_with(m.error(), given_);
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
    if (!copied) return map_error_with(copied.error(), given_);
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
    if (archive_->damage()) return map_error_with(*archive_->damage(), given_);
    return {};
  }

 private:
  std::unique_ptr<rar::Archive> archive_;
  Purpose purpose_;
  bool given_;
  NameReader names_;
  uint64_t next_ = 0;
  rar::Member member_;
  EntryRecord record_;
};

Result<std::unique_ptr<RarCursor>> open_cursor(const ArchiveSource& source, Purpose purpose, const OpenOptions& options) {
  auto opened = open(source, options.password);
  if (!opened) return std::move(opened).error();
  const bool given = has_password(options.password);
  // A damaged member table is reported, not listed or tested shorter than the archive is.
  if (purpose != Purpose::extract && (*opened)->damage()) return map_error_with(*(*opened)->damage(), given);
  return std::make_unique<RarCursor>(std::move(opened).value(), purpose, given, options.charset);
}

}  // namespace

Result<ArchiveInfo> list(const ArchiveSource& source, const OpenOptions& options) {
  auto cursor = open_cursor(source, Purpose::list, options);
  if (!cursor) return std::move(cursor).error();
  return pipeline::list(**cursor, Format::rar);
}

Result<Summary> test(const ArchiveSource& source, const OpenOptions& options) {
  auto cursor = open_cursor(source, Purpose::test, options);
  if (!cursor) return std::move(cursor).error();
  return pipeline::test(**cursor);
}

Result<Summary> extract(const ArchiveSource& source, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress) {
  auto cursor = open_cursor(source, Purpose::extract, OpenOptions{options.password, options.charset});
  if (!cursor) return std::move(cursor).error();
  return pipeline::extract(**cursor, options, cancel, progress);
}

}  // namespace vellox::rar_engine
