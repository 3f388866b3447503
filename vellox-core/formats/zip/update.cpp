// Updating a ZIP archive: entries that stay are copied byte for byte from their local header's
// data (encrypted ones need no password), under a new name when renamed; new files follow the
// archive's naming (UTF-8, or the GBK code page of an archive written that way).
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <vector>

#include "text/charset.h"
#include "formats/zip/reader.h"
#include "formats/zip/writer.h"
#include "platform/temp_output.h"
#include "update/update.h"
#include "formats/zip/engine.h"
#include "util.h"

namespace vellox::editing {

namespace {

// A modification time as a DOS date and time in UTC, which is how the ZIP listing reads them.
std::pair<uint16_t, uint16_t> dos_time_of(std::time_t when) {
  std::tm t{};
  gmtime_r(&when, &t);
  if (t.tm_year < 80) return {0, (1 << 5) | 1};
  if (t.tm_year > 207) t.tm_year = 207;
  uint16_t time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  uint16_t date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  return {time, date};
}

// New names are written in GBK when the archive's own legacy names are GBK (chosen by the
// caller or recognised as such, as a listing reads them), in UTF-8 otherwise.
bool names_in_gbk(const zip::Reader& reader, Charset charset) {
  if (charset != Charset::autodetect && charset != Charset::gbk) return false;
  NameReader names = zip_engine::legacy_names(reader, charset);
  for (const zip::FileHeader& f : reader.files()) {
    if ((f.flags & zip::kFlagUtf8) || is_valid_utf8(f.name)) continue;
    names.read(f.name);  // the first legacy name settles the archive's code page
    break;
  }
  return names.charset() == Charset::gbk;
}

Status read_through(const zip::Reader& reader, uint64_t index, const std::optional<std::string>& password) {
  auto opened = reader.open_entry(index, password);
  if (!opened) return std::move(opened).error();
  std::vector<uint8_t> buf(kChunk);
  for (;;) {
    auto got = (*opened)->read(buf.data(), buf.size());
    if (!got) return std::move(got).error();
    if (*got == 0) return {};
  }
}

}  // namespace

Result<Summary> zip(const std::filesystem::path& archive, const UpdateOptions& options, const Plan& plan,
                    const CancelFlag& cancel, const ProgressSink& progress) {
  auto file = RandomAccessFile::open(archive);
  if (!file) return std::move(file).error();
  auto reader = zip::Reader::open(*file);
  if (!reader) return std::move(reader).error();
  const auto& files = reader->files();

  // A password is checked on a stored encrypted entry first: new files must not get a
  // different password from the ones already there. The check value of a header lets one wrong
  // password in 256 (ZipCrypto) or 65,536 (AES) through, so the smallest such entry is read to
  // its end, where its CRC-32 or authentication code settles it.
  std::optional<uint64_t> smallest_encrypted;
  for (uint64_t i = 0; i < files.size(); ++i) {
    if (!files[i].encrypted() || files[i].raw_name_is_dir()) continue;
    if (!smallest_encrypted || files[i].compressed_size < files[*smallest_encrypted].compressed_size)
      smallest_encrypted = i;
  }
  const bool any_encrypted = smallest_encrypted.has_value();
  if (any_encrypted && options.password && !plan.added().empty()) VX_TRY(read_through(*reader, *smallest_encrypted, options.password));
  Summary summary;
  summary.warnings = plan.warnings();
  if (any_encrypted && !options.password && plan.added_files() > 0)
    summary.warnings.push_back("没有提供密码，新加入的文件未加密");
  bool gbk = names_in_gbk(*reader, options.charset);
  auto stored_name = [&](const std::string& path, bool dir) {
    std::string name = dir ? path + "/" : path;
    return gbk ? encode_name(name, Charset::gbk) : name;
  };

  uint64_t files_total = plan.added_files(), bytes_total = plan.added_bytes();
  for (uint64_t i = 0; i < files.size(); ++i) {
    if (plan.drops(i)) continue;
    files_total += files[i].raw_name_is_dir() ? 0 : 1;
    bytes_total += files[i].compressed_size;
  }
  UpdateProgress counts(progress, files_total, bytes_total);

  auto temp = TempOutput::replacing(archive);
  if (!temp) return std::move(temp).error();
  // From here every failure drops `temp`, and with it the new archive.
  zip::Writer writer(temp->file());
  writer.set_comment(reader->comment());

  for (uint64_t i = 0; i < files.size(); ++i) {
    if (plan.drops(i)) continue;
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    const zip::FileHeader& f = files[i];
    auto span = reader->locate(i);
    if (!span) return std::move(span).error();
    auto local_extra = reader->local_extra(i);
    if (!local_extra) return std::move(local_extra).error();
    const std::string* moved = plan.new_path(i);
    std::string name = moved ? stored_name(*moved, f.raw_name_is_dir()) : f.name;
    std::string shown = moved ? *moved : zip::Reader::decode_name(f);
    VX_TRY(writer.copy_entry(f, name, *local_extra, *file, span->offset, span->length, cancel,
                             [&](uint64_t n) { counts.bytes(shown, n); }));
    if (!f.raw_name_is_dir()) counts.file_done(shown);
  }

  for (const NewItem& item : plan.added()) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    struct stat st {};
    int found = item.link_target ? ::lstat(item.source.c_str(), &st) : ::stat(item.source.c_str(), &st);
    if (found != 0) return Error::io(IoError::from_errno(errno, path_text(item.source)));
    auto [dos_time, dos_date] = dos_time_of(st.st_mtime);
    if (item.is_dir) {
      VX_TRY(writer.add_dir(stored_name(item.path, true), dos_time, dos_date, 040000 | (st.st_mode & 07777)));
      continue;
    }
    zip::FileOptions entry;
    entry.name = stored_name(item.path, false);
    entry.level = options.level;
    entry.password = options.password;
    entry.dos_time = dos_time;
    entry.dos_date = dos_date;
    entry.mode = 0100000 | (st.st_mode & 07777);
    entry.size_hint = static_cast<uint64_t>(st.st_size);
    if (item.link_target) {
      // As creation stores links: the link's mode, its target as stored data.
      entry.mode = 0120777;
      entry.level = 0;
      auto sink = writer.start_file(entry);
      if (!sink) return std::move(sink).error();
      VX_TRY((*sink)->write(reinterpret_cast<const uint8_t*>(item.link_target->data()), item.link_target->size()));
      VX_TRY(writer.finish_file());
      continue;
    }
    auto source = FileReader::open(item.source);
    if (!source) return std::move(source).error();
    auto sink = writer.start_file(entry);
    if (!sink) return std::move(sink).error();
    auto copied = copy_stream(*source, **sink, cancel, [&](uint64_t n) { counts.bytes(item.path, n); });
    if (!copied) return std::move(copied).error();
    VX_TRY(writer.finish_file());
    counts.file_done(item.path);
    summary.files += 1;
    summary.bytes += *copied;
  }
  if (auto done = writer.finish(); !done) return std::move(done).error();
  VX_TRY(TempOutput::commit(std::move(temp).value(), cancel));
  return summary;
}

}  // namespace vellox::editing
