#include "engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <type_traits>

#include "text/charset.h"
#include "platform/lazy_library.h"
#include "codecs/xz.h"
#include "formats/rar/engine.h"
#include "formats/sevenz/engine.h"
#include "formats/tar/create.h"
#include "input/sfx.h"
#include "input/standard_input.h"
#include "formats/tar/engine.h"
#include "update/plan.h"
#include "update/update.h"
#include "util.h"
#include "input/volume.h"
#include "formats/zip/engine.h"

namespace vellox {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_tar_family(Format f) {
  return f == Format::tar || f == Format::tar_gz || f == Format::tar_bz2 || f == Format::tar_xz || f == Format::tar_zst;
}

// The tar formats whose compression the engine also writes, so they can be edited.
bool is_written_tar(Format f) { return is_tar_family(f) || f == Format::tar_lz4; }

// The tar formats read only, compressed by what the engine does not write (tar.lz4 reads as
// these do, by name and content, and is written as well).
bool is_read_only_tar(Format f) {
  return f == Format::tar_lzma || f == Format::tar_z || f == Format::tar_lz || f == Format::tar_lz4;
}

// The archive formats read only, through libarchive.
bool is_libarchive_format(Format f) {
  return f == Format::iso || f == Format::cab || f == Format::lha || f == Format::cpio || f == Format::ar ||
         f == Format::rpm || f == Format::xar;
}

// For the compressors read only, any tar name (x.tar.lz, x.tlz, x.tar) says a tar is inside.
Format stream_or_tar(Format by_name, Format stream, Format tar) {
  return is_tar_family(by_name) || is_read_only_tar(by_name) ? tar : stream;
}

// What one format engine can do. `create` is null for formats the engine reads but never
// writes, `update` for those it never edits.
struct FormatEngine {
  Result<ArchiveInfo> (*list)(const ArchiveSource&, Format, const OpenOptions&);
  Result<Summary> (*test)(const ArchiveSource&, Format, const OpenOptions&);
  Result<Summary> (*extract)(const ArchiveSource&, Format, const ExtractOptions&, const CancelFlag&,
                             const ProgressSink&);
  Result<Summary> (*create)(const CreateOptions&, const CancelFlag&, const ProgressSink&);
  Result<Summary> (*update)(const fs::path&, Format, const UpdateOptions&, const editing::Plan&, const CancelFlag&,
                            const ProgressSink&);
};

// The engines whose readers know their one format, adapted to the table's shape.
template <auto List, auto Test, auto Extract, auto Update>
constexpr FormatEngine single_format(decltype(FormatEngine::create) create) {
  FormatEngine e{[](const ArchiveSource& p, Format, const OpenOptions& o) { return List(p, o); },
                 [](const ArchiveSource& p, Format, const OpenOptions& o) { return Test(p, o); },
                 [](const ArchiveSource& p, Format, const ExtractOptions& o, const CancelFlag& c,
                    const ProgressSink& s) { return Extract(p, o, c, s); },
                 create, nullptr};
  if constexpr (!std::is_same_v<decltype(Update), std::nullptr_t>)
    e.update = [](const fs::path& a, Format, const UpdateOptions& o, const editing::Plan& p, const CancelFlag& c,
                  const ProgressSink& s) { return Update(a, o, p, c, s); };
  return e;
}

constexpr FormatEngine kZip =
    single_format<zip_engine::list, zip_engine::test, zip_engine::extract, editing::zip>(zip_engine::create);
constexpr FormatEngine kSevenZ =
    single_format<sevenz_engine::list, sevenz_engine::test, sevenz_engine::extract, editing::sevenz>(
        sevenz_engine::create);
constexpr FormatEngine kRar = single_format<rar_engine::list, rar_engine::test, rar_engine::extract, nullptr>(nullptr);
constexpr FormatEngine kTarRead = {tar_engine::list, tar_engine::test, tar_engine::extract, nullptr, nullptr};
constexpr FormatEngine kStreamWrite = {tar_engine::list, tar_engine::test, tar_engine::extract, tar_engine::create,
                                       nullptr};
constexpr FormatEngine kTarWrite = {tar_engine::list, tar_engine::test, tar_engine::extract, tar_engine::create,
                                    editing::tar};

// Every format the engine knows, and the engine that serves it.
constexpr std::pair<Format, const FormatEngine*> kEngines[] = {
    {Format::zip, &kZip},          {Format::sevenz, &kSevenZ},     {Format::rar, &kRar},
    {Format::tar, &kTarWrite},     {Format::tar_gz, &kTarWrite},   {Format::tar_bz2, &kTarWrite},
    {Format::tar_xz, &kTarWrite},  {Format::tar_zst, &kTarWrite},  {Format::gz, &kStreamWrite},
    {Format::bz2, &kStreamWrite},  {Format::xz, &kStreamWrite},    {Format::zst, &kStreamWrite},
    {Format::tar_lzma, &kTarRead}, {Format::tar_z, &kTarRead},     {Format::tar_lz, &kTarRead},
    {Format::tar_lz4, &kTarWrite}, {Format::lzma, &kTarRead},      {Format::z, &kTarRead},
    {Format::lz, &kTarRead},       {Format::lz4, &kStreamWrite},   {Format::iso, &kTarRead},
    {Format::cab, &kTarRead},      {Format::lha, &kTarRead},       {Format::cpio, &kTarRead},
    {Format::ar, &kTarRead},       {Format::rpm, &kTarRead},       {Format::xar, &kTarRead},
};

const FormatEngine* engine_for(Format f) {
  for (const auto& [format, engine] : kEngines)
    if (format == f) return engine;
  return nullptr;
}

Format magic_format(const uint8_t m[8], Format by_name) {
  auto starts = [&](std::initializer_list<uint8_t> bytes) { return std::equal(bytes.begin(), bytes.end(), m); };
  if (starts({0x50, 0x4B, 0x03, 0x04}) || starts({0x50, 0x4B, 0x05, 0x06})) return Format::zip;
  // The first part of a spanned or split ZIP set: a spanning marker, then the first local header.
  if (starts({0x50, 0x4B, 0x07, 0x08, 0x50, 0x4B, 0x03, 0x04})) return Format::zip;
  // The 7z signature with format version 0.x: writers before 7-Zip 9 recorded 0.2 and 0.3.
  if (starts({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00}) && m[7] <= 0x04) return Format::sevenz;
  if (starts({0x52, 0x61, 0x72, 0x21})) return Format::rar;
  if (starts({0x1F, 0x8B})) return by_name == Format::tar_gz ? Format::tar_gz : Format::gz;
  if (starts({0x42, 0x5A, 0x68})) return by_name == Format::tar_bz2 ? Format::tar_bz2 : Format::bz2;
  if (starts({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00})) return by_name == Format::tar_xz ? Format::tar_xz : Format::xz;
  if (starts({0x28, 0xB5, 0x2F, 0xFD})) return by_name == Format::tar_zst ? Format::tar_zst : Format::zst;
  if (starts({0x1F, 0x9D})) return stream_or_tar(by_name, Format::z, Format::tar_z);
  if (starts({'L', 'Z', 'I', 'P'})) return stream_or_tar(by_name, Format::lz, Format::tar_lz);
  if (starts({0x04, 0x22, 0x4D, 0x18})) return stream_or_tar(by_name, Format::lz4, Format::tar_lz4);
  if (starts({'M', 'S', 'C', 'F', 0, 0, 0, 0})) return Format::cab;
  if (starts({'!', '<', 'a', 'r', 'c', 'h', '>', '\n'})) return Format::ar;
  if (starts({0xED, 0xAB, 0xEE, 0xDB})) return Format::rpm;
  if (starts({'x', 'a', 'r', '!'})) return Format::xar;
  if (starts({'0', '7', '0', '7', '0'}) && (m[5] == '7' || m[5] == '1' || m[5] == '2')) return Format::cpio;
  if (starts({0xC7, 0x71}) || starts({0x71, 0xC7})) return Format::cpio;  // the old binary header
  // LHA: a header size and checksum, then the method ("-lh5-", "-lzs-", "-lhd-" for a folder).
  if (m[2] == '-' && m[3] == 'l' && (m[4] == 'h' || m[4] == 'z') && m[6] == '-') return Format::lha;
  return Format::unknown;
}

// A C++ exception from a library deep inside a format engine must not escape the engine: it
// becomes an `other` error like any failure nobody foresaw. A failure that came after a call
// into a library that could not be opened is that library's absence, whatever it looked like
// to the format (a key that fits nothing, a checksum that never matches).
template <class T, class F>
Result<T> guarded(F&& work) {
  try {
    RefusalWatch watch;
    Result<T> done = work();
    if (!done && done.error().kind() != Error::Kind::cancelled)
      if (auto missing = watch.missing()) return *std::move(missing);
    return done;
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
  if (last == "lzma" || last == "tlz")
    return ends_with(whole, ".tar.lzma") || ends_with(whole, ".tlz") ? Format::tar_lzma : Format::lzma;
  if (last == "z" || last == "taz") return ends_with(whole, ".tar.z") || ends_with(whole, ".taz") ? Format::tar_z : Format::z;
  if (last == "lz") return ends_with(whole, ".tar.lz") ? Format::tar_lz : Format::lz;
  if (last == "lz4") return ends_with(whole, ".tar.lz4") ? Format::tar_lz4 : Format::lz4;
  if (last == "iso") return Format::iso;
  if (last == "cab") return Format::cab;
  if (last == "lha" || last == "lzh") return Format::lha;
  if (last == "cpio") return Format::cpio;
  if (last == "ar" || last == "deb" || last == "udeb") return Format::ar;
  if (last == "rpm") return Format::rpm;
  if (last == "xar") return Format::xar;
  return Format::unknown;
}

namespace {

// What a file's content shows: its format (the name's format deciding between a single
// compressed stream and a compressed tar, and judging what shows nothing) and where the archive
// starts in the file, behind a self-extractor's program or stub.
Appended content_of(const RandomAccessFile& file, Format by_name) {
  uint8_t block[512] = {};
  auto got = file.read_at(0, block, sizeof block);
  if (!got) return {by_name, 0};
  if (Format f = magic_format(block, by_name); f != Format::unknown) return {f, 0};
  // A disc image: 32 KiB of system area (boot code in hybrid images), then the volume descriptors.
  uint8_t descriptor[5] = {};
  if (file.read_exact_at(0x8001, descriptor, sizeof descriptor).ok() && std::memcmp(descriptor, "CD001", 5) == 0)
    return {Format::iso, 0};
  if (auto appended = find_appended_archive(file)) return *appended;
  if (*got >= 262 && std::memcmp(block + 257, "ustar", 5) == 0) return {is_tar_family(by_name) ? by_name : Format::tar, 0};
  // LZMA-alone has no magic number: only a file that nothing else claims, not even its name.
  if (by_name == Format::unknown && *got >= codecs::kLzmaAloneHeaderSize && codecs::looks_like_lzma_alone(block))
    return {Format::lzma, 0};
  // A name of the tar family or a stream says what the file should be, and a stub would be no part of it.
  if (!is_tar_family(by_name) && !is_read_only_tar(by_name) && !is_single_stream(by_name) && !is_libarchive_format(by_name))
    if (auto behind = find_archive_behind_stub(file)) return *behind;
  return {by_name, 0};
}

Format format_by_name(const fs::path& path) {
  return from_extension(path.has_filename() ? path_text(path.filename()) : std::string());
}

// What a path names, read in place: the whole set when it is part of a split or spanned set,
// and the archive appended to a program when it is a self-extracting one.
struct Located {
  ArchiveSource source;
  Format format = Format::unknown;
};

// The path that names standard input, as tar and unzip take it.
constexpr std::string_view kStandardInput = "-";

// An archive down a pipe, its format told by its first bytes. Formats that read their directory
// from the end, or jump about, need a file.
Result<Located> locate_piped() {
  // A tar header's magic lies at 257, in the first block.
  auto piped = PeekedReader::open(std::make_unique<DescriptorReader>(STDIN_FILENO), 512);
  if (!piped) return std::move(piped).error();
  const std::vector<uint8_t>& head = (*piped)->head();
  uint8_t magic[8] = {};
  std::copy_n(head.begin(), std::min<size_t>(head.size(), sizeof magic), magic);
  // Without a name, a compressed stream reads as a single one; the tar reader looks inside it.
  Format format = magic_format(magic, Format::unknown);
  if (format == Format::unknown && starts_like_tar(head)) format = Format::tar;
  if (format == Format::zip || format == Format::sevenz || format == Format::rar) {
    const char* label = format == Format::zip ? "ZIP" : format == Format::sevenz ? "7z" : "RAR";
    return Error::unsupported(std::string(label) + " 压缩包不能从标准输入读取：它的目录需要随机读取，请先保存为文件再打开");
  }
  Located found{ArchiveSource(std::vector<fs::path>{}, fs::path("data"))};
  found.source.stream = std::move(piped).value();
  found.format = format;
  return found;
}

Result<Located> locate(const fs::path& path) {
  if (path.native() == kStandardInput) return locate_piped();
  Located found{path};
  if (auto base = volume_base(path)) {
    auto set = split_set(*base);
    if (!set) return std::move(set).error();
    found.source = std::move(set).value();
  } else if (auto spanned = spanned_zip_set(path)) {
    if (!*spanned) return std::move(*spanned).error();
    found.source = std::move(*spanned).value();
  }
  Format by_name = format_by_name(found.source.name);
  auto file = found.source.open();
  // A file that cannot be opened is left to the format its name says, whose engine reports why.
  if (!file) {
    found.format = by_name;
    return found;
  }
  Appended content = content_of(*file, by_name);
  found.format = content.format;
  // The ZIP reader finds its directory from the end and allows for the program before it,
  // whose length ZIP writers may or may not have added to the recorded offsets.
  if (content.format != Format::zip) found.source.offset = content.offset;
  return found;
}

}  // namespace

Format probe(const std::filesystem::path& path) {
  Format by_name = format_by_name(path);
  auto file = RandomAccessFile::open(path);
  // A self-extractor answers the format it carries, as opening it does.
  return file ? content_of(*file, by_name).format : by_name;
}

Result<ArchiveInfo> list(const std::filesystem::path& path, const OpenOptions& options) {
  return guarded<ArchiveInfo>([&]() -> Result<ArchiveInfo> {
    auto found = locate(path);
    if (!found) return std::move(found).error();
    const FormatEngine* engine = engine_for(found->format);
    if (!engine) return unrecognised();
    Result<ArchiveInfo> info = engine->list(found->source, found->format, options);
    if (info) info->path = path_text(path);
    return info;
  });
}

Result<Summary> test(const std::filesystem::path& path, const OpenOptions& options) {
  return guarded<Summary>([&]() -> Result<Summary> {
    auto found = locate(path);
    if (!found) return std::move(found).error();
    const FormatEngine* engine = engine_for(found->format);
    if (!engine) return unrecognised();
    return engine->test(found->source, found->format, options);
  });
}

Result<Summary> extract(const std::filesystem::path& path, const ExtractOptions& options, const CancelFlag& cancel,
                        const ProgressSink& progress) {
  return guarded<Summary>([&]() -> Result<Summary> {
    auto found = locate(path);
    if (!found) return std::move(found).error();
    const FormatEngine* engine = engine_for(found->format);
    if (!engine) return unrecognised();
    return engine->extract(found->source, found->format, options, cancel, progress);
  });
}

Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress) {
  return guarded<Summary>([&]() -> Result<Summary> {
    Format f = options.format;
    const FormatEngine* engine = engine_for(f);
    if (!engine || !engine->create)
      return Error::unsupported("暂不支持创建 " + std::string(format_label(f)) + " 格式");
    if (options.sources.empty()) return Error::other("没有选择要压缩的文件");
    // ZIP and 7z go back to patch their headers and directories, which a pipe cannot do.
    if (options.dest == tar::kStandardOutput && !is_written_tar(f) && !is_single_stream(f))
      return Error::unsupported(std::string(format_word(f)) + " 格式不能写到标准输出：请给出文件名，或选 tar 系列格式");
    // Checked before anything is written: without the library the entries would not be encrypted.
    if (options.password) VX_TRY(crypto_library().require());
    Result<Summary> written = engine->create(options, cancel, progress);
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
    if (volume_base(given) || spanned_zip_set(given)) return Error::unsupported("分卷压缩包只能读取，不能修改");
    // A link to an archive updates the archive it points at and stays a link.
    std::error_code ec;
    fs::path archive = fs::canonical(given, ec);
    if (ec) return Error::io(IoError{ec.value(), path_text(given) + ": " + ec.message()});
    // A file without a write bit is read-only to its owner's intent even where the user (root)
    // could write it anyway.
    struct stat st {};
    if (::access(archive.c_str(), W_OK) != 0 ||
        (::stat(archive.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0))
      return Error::other("压缩包是只读文件，不能修改：" + path_text(given));
    Format f = probe(archive);
    if (f == Format::rar) return Error::unsupported("RAR 压缩包只能读取，不能修改");
    if (is_single_stream(f)) return Error::unsupported("单个压缩文件不是归档，不能修改");
    if ((is_read_only_tar(f) && !is_written_tar(f)) || is_libarchive_format(f))
      return Error::unsupported(std::string(format_label(f)) + " 压缩包只能读取，不能修改");
    const FormatEngine* engine = engine_for(f);
    if (!engine || !engine->update) return unrecognised();
    OpenOptions open{options.password, options.charset};
    auto listing = engine->list(ArchiveSource{archive}, f, open);
    if (!listing) return std::move(listing).error();
    if (options.password || listing->encrypted) VX_TRY(crypto_library().require());
    if (is_written_tar(f)) VX_TRY(archive_library().require());
    auto plan = editing::Plan::make(archive, *listing, options);
    if (!plan) return std::move(plan).error();
    return engine->update(archive, f, options, *plan, cancel, progress);
  });
}

}  // namespace vellox
