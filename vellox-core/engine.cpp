#include "engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "charset.h"
#include "rar_engine.h"
#include "sevenz_engine.h"
#include "tar_engine.h"
#include "update/plan.h"
#include "update/update.h"
#include "util.h"
#include "volume.h"
#include "zip_engine.h"

namespace vellox {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_tar_family(Format f) {
  return f == Format::tar || f == Format::tar_gz || f == Format::tar_bz2 || f == Format::tar_xz || f == Format::tar_zst;
}

bool is_tar_or_stream(Format f) { return is_tar_family(f) || f == Format::gz || f == Format::bz2 || f == Format::xz || f == Format::zst; }

Format magic_format(const uint8_t m[8], Format by_name) {
  auto starts = [&](std::initializer_list<uint8_t> bytes) { return std::equal(bytes.begin(), bytes.end(), m); };
  if (starts({0x50, 0x4B, 0x03, 0x04}) || starts({0x50, 0x4B, 0x05, 0x06})) return Format::zip;
  if (starts({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04})) return Format::sevenz;
  if (starts({0x52, 0x61, 0x72, 0x21})) return Format::rar;
  if (starts({0x1F, 0x8B})) return by_name == Format::tar_gz ? Format::tar_gz : Format::gz;
  if (starts({0x42, 0x5A, 0x68})) return by_name == Format::tar_bz2 ? Format::tar_bz2 : Format::bz2;
  if (starts({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00})) return by_name == Format::tar_xz ? Format::tar_xz : Format::xz;
  if (starts({0x28, 0xB5, 0x2F, 0xFD})) return by_name == Format::tar_zst ? Format::tar_zst : Format::zst;
  return Format::unknown;
}

// A C++ exception from a library deep inside a format engine must not escape the engine: it
// becomes an `other` error like any failure nobody foresaw.
template <class T, class F>
Result<T> guarded(F&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return Error::other("内存不足");
  } catch (const std::exception& e) {
    return Error::other(utf8_lossy(e.what()));
  } catch (...) {
    return Error::other("未知错误");
  }
}

Error unrecognised() { return Error::unsupported("无法识别的压缩包格式"); }

}  // namespace

Format from_extension(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto dot = lower.rfind('.');
  std::string_view last = dot == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(dot + 1);
  std::string_view whole = lower;
  if (last == "zip") return Format::zip;
  if (last == "7z") return Format::sevenz;
  if (last == "rar" || last == "r00") return Format::rar;
  if (last == "tar") return Format::tar;
  if (last == "gz" || last == "tgz")
    return ends_with(whole, ".tar.gz") || ends_with(whole, ".tgz") ? Format::tar_gz : Format::gz;
  if (last == "bz2" || last == "tbz" || last == "tbz2")
    return ends_with(whole, ".tar.bz2") || ends_with(whole, ".tbz2") || ends_with(whole, ".tbz") ? Format::tar_bz2
                                                                                                  : Format::bz2;
  if (last == "xz" || last == "txz")
    return ends_with(whole, ".tar.xz") || ends_with(whole, ".txz") ? Format::tar_xz : Format::xz;
  if (last == "zst" || last == "tzst")
    return ends_with(whole, ".tar.zst") || ends_with(whole, ".tzst") ? Format::tar_zst : Format::zst;
  return Format::unknown;
}

Format probe(const std::filesystem::path& path) {
  Format by_name = from_extension(path.has_filename() ? path_text(path.filename()) : std::string());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return by_name;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  uint8_t magic[8] = {};
  if (::read(fd, magic, sizeof magic) < 0) return by_name;
  if (Format f = magic_format(magic, by_name); f != Format::unknown) return f;
  if (::lseek(fd, 0, SEEK_SET) != 0) return by_name;
  uint8_t block[512] = {};
  ssize_t got = ::read(fd, block, sizeof block);
  if (got >= 262 && std::memcmp(block + 257, "ustar", 5) == 0) return is_tar_family(by_name) ? by_name : Format::tar;
  return by_name;
}

Result<Readable> readable(const std::filesystem::path& path) {
  auto base = volume_base(path);
  if (!base) return Readable{path, std::nullopt};
  auto joined = join_to_temp(*base);
  if (!joined) return std::move(joined).error();
  fs::path joined_path = joined->path();
  return Readable{joined_path, std::optional<TempJoin>(std::move(joined).value())};
}

Result<ArchiveInfo> list(const std::filesystem::path& path, const OpenOptions& options) {
  return guarded<ArchiveInfo>([&]() -> Result<ArchiveInfo> {
    auto source = readable(path);
    if (!source) return std::move(source).error();
    Format f = probe(source->path);
    Result<ArchiveInfo> info = [&]() -> Result<ArchiveInfo> {
      if (f == Format::zip) return zip_engine::list(source->path, options);
      if (f == Format::sevenz) return sevenz_engine::list(source->path, options);
      if (f == Format::rar) return rar_engine::list(source->path, options);
      if (is_tar_or_stream(f)) return tar_engine::list(source->path, f, options);
      return unrecognised();
    }();
    if (info) info->path = path_text(path);
    return info;  // the joined temporary, if any, goes with `source`
  });
}

Result<Summary> test(const std::filesystem::path& path, const OpenOptions& options) {
  return guarded<Summary>([&]() -> Result<Summary> {
    auto source = readable(path);
    if (!source) return std::move(source).error();
    Format f = probe(source->path);
    if (f == Format::zip) return zip_engine::test(source->path, options);
    if (f == Format::sevenz) return sevenz_engine::test(source->path, options);
    if (f == Format::rar) return rar_engine::test(source->path, options);
    if (is_tar_or_stream(f)) return tar_engine::test(source->path, f, options);
    return unrecognised();
  });
}

Result<Summary> extract(const std::filesystem::path& path, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress) {
  return guarded<Summary>([&]() -> Result<Summary> {
    auto source = readable(path);
    if (!source) return std::move(source).error();
    Format f = probe(source->path);
    if (f == Format::zip) return zip_engine::extract(source->path, options, cancel, progress);
    if (f == Format::sevenz) return sevenz_engine::extract(source->path, options, cancel, progress);
    if (f == Format::rar) return rar_engine::extract(source->path, options, cancel, progress);
    if (is_tar_or_stream(f)) return tar_engine::extract(source->path, f, options, cancel, progress);
    return unrecognised();
  });
}

Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress) {
  return guarded<Summary>([&]() -> Result<Summary> {
    Format f = options.format;
    if (f != Format::zip && f != Format::sevenz && f != Format::tar_gz)
      return Error::unsupported("暂不支持创建 " + std::string(format_label(f)) + " 格式");
    if (options.sources.empty()) return Error::other("没有选择要压缩的文件");
    Result<Summary> written = f == Format::zip      ? zip_engine::create(options, cancel, progress)
                              : f == Format::sevenz ? sevenz_engine::create(options, cancel, progress)
                                                    : tar_engine::create(options, cancel, progress);
    if (!written) return written;
    Summary summary = std::move(written).value();
    summary.outputs.clear();
    if (options.volume && *options.volume != 0) {
      auto parts = split(options.dest, *options.volume, cancel);
      if (!parts) return std::move(parts).error();
      for (const auto& p : *parts) summary.outputs.push_back(path_text(p));
    } else {
      summary.outputs.push_back(path_text(options.dest));
    }
    return summary;
  });
}

Result<Summary> update(const UpdateOptions& options, const CancelFlag& cancel, const ProgressSink& progress) {
  return guarded<Summary>([&]() -> Result<Summary> {
    fs::path given(options.path);
    if (volume_base(given)) return Error::unsupported("分卷压缩包只能读取，不能修改");
    // A link to an archive updates the archive it points at and stays a link.
    std::error_code ec;
    fs::path archive = fs::canonical(given, ec);
    if (ec) return Error::io(IoError{ec.value(), path_text(given) + ": " + ec.message()});
    Format f = probe(archive);
    if (f == Format::rar) return Error::unsupported("RAR 压缩包只能读取，不能修改");
    if (f == Format::gz || f == Format::bz2 || f == Format::xz || f == Format::zst)
      return Error::unsupported("单个压缩文件不是归档，不能修改");
    if (f != Format::zip && f != Format::sevenz && !is_tar_family(f)) return unrecognised();
    OpenOptions open{options.password, options.charset};
    auto listing = f == Format::zip      ? zip_engine::list(archive, open)
                   : f == Format::sevenz ? sevenz_engine::list(archive, open)
                                         : tar_engine::list(archive, f, open);
    if (!listing) return std::move(listing).error();
    auto plan = editing::Plan::make(archive, *listing, options);
    if (!plan) return std::move(plan).error();
    if (f == Format::zip) return editing::zip(archive, options, *plan, cancel, progress);
    if (f == Format::sevenz) return editing::sevenz(archive, options, *plan, cancel, progress);
    return editing::tar(archive, f, options, *plan, cancel, progress);
  });
}

}  // namespace vellox
