/*
 * Writes a new tar-family archive or a single compressed file. create validates the options,
 * collects the sources, opens the output (a temporary beside the destination, or standard output),
 * stacks the compressed writer on it, and streams the files through with write_tar or write_single
 * while a Tally reports progress. The order at the end matters: the compressor is finished and
 * destroyed before the temporary is committed, and any earlier failure drops the temporary
 * instead.
 */
#include "formats/tar/create.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "formats/tar/compressed_writer.h"
#include "formats/tar/gnu_header.h"
#include "formats/tar/writer.h"
#include "input/sources.h"
#include "platform/temp_output.h"
#include "util.h"

namespace vellox::tar {

namespace {

namespace fs = std::filesystem;

// Standard output, left open for the caller: the archive goes straight into a pipe.
class StandardOutput : public ByteWriter {
 public:
  // ::write may take fewer bytes than asked, so it loops; EINTR retries and any other error is
  // reported.
  Status write(const uint8_t* p, size_t n) override {
    while (n > 0) {
      ssize_t done = ::write(STDOUT_FILENO, p, n);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return Error::io(IoError::from_errno(errno, "标准输出"));
      p += done;
      n -= static_cast<size_t>(done);
    }
    return {};
  }
};

// Where the compressed bytes go: a temporary that becomes the destination, or standard output.
struct Output {
  std::optional<TempOutput> temp;
  StandardOutput standard;
  ByteWriter& sink() { return temp ? static_cast<ByteWriter&>(temp->file()) : standard; }
};

Result<Output> open_output(const CreateOptions& options) {
  Output out;
  // Standard output needs no directories, destination checks or temporary.
  if (options.dest == kStandardOutput) return out;
  fs::path dest(options.dest);
  if (dest.has_parent_path()) VX_TRY(make_dirs(dest.parent_path()));
  std::vector<fs::path> sources(options.sources.begin(), options.sources.end());
  // Runs after the parent directories exist and before any temporary is created.
  VX_TRY(check_dest_sources(dest, sources));
  auto temp = TempOutput::create(dest);
  if (!temp) return std::move(temp).error();
  out.temp.emplace(std::move(temp).value());
  return out;
}

// Counts what is written and tells the progress sink after every chunk and every file.
struct Tally {
  const ProgressSink& progress;
  uint64_t files_total = 0, bytes_total = 0, files_done = 0, bytes_done = 0;
  void report(const std::string& current) const {
    if (progress) progress(Progress{current, files_done, files_total, bytes_done, bytes_total});
  }
};

// Folders come first with mode 0755 and no data, then files with 0644 and their collected size,
// then links with 0777.
Status write_tar(ByteWriter& out, const Collected& collected, const CreateOptions& options, const CancelFlag& cancel,
                 Tally& tally, Summary& summary) {
  TarWriter tar(out);
  for (const auto& folder : collected.folders)
    VX_TRY(tar.header(folder.stored + "/", options.charset, kTypeDirectory, 0755, 0, mtime_of(folder.source)));
  for (const auto& file : collected.files) {
    // Checked before each file; the CountingReader also gets the cancel flag for checks within a
    // file.
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    auto in = FileReader::open(file.source);
    if (!in) return std::move(in).error();
    VX_TRY(tar.header(file.stored, options.charset, kTypeRegular, 0644, file.size, mtime_of(file.source)));
    CountingReader counting(*in, cancel, [&](uint64_t n) {
      tally.bytes_done += n;
      tally.report(file.stored);
    });
    VX_TRY(tar.data(counting, file.size, file.source));
    ++tally.files_done;
    ++summary.files;
    summary.bytes += file.size;
    tally.report(file.stored);
  }
  // Links are stored as they read, never followed: the link's own time, the target's text.
  for (const auto& link : collected.links) {
    struct stat st {};
    // lstat reads the link itself; a failed lstat or a non-positive time gives 0.
    int64_t mtime = ::lstat(link.source.c_str(), &st) == 0 && st.st_mtime > 0 ? st.st_mtime : 0;
    VX_TRY(tar.header(link.stored, options.charset, kTypeSymlink, 0777, 0, mtime, link.target));
  }
  if (auto ended = tar.end(); !ended)
    return Error::other("写入 " + std::string(format_word(options.format)) + " 失败：" + ended.error().text());
  return {};
}

// A single compressed file holds the data of one file and nothing else.
Status write_single(ByteWriter& out, const Collected& collected, const CancelFlag& cancel, Tally& tally,
                    Summary& summary) {
  // create has already made sure there is exactly one file.
  const FileItem& file = collected.files.front();
  auto in = FileReader::open(file.source);
  if (!in) return std::move(in).error();
  auto copied = copy_stream(*in, out, cancel, [&](uint64_t n) {
    tally.bytes_done += n;
    tally.report(file.stored);
  });
  if (!copied) return std::move(copied).error();
  tally.files_done = summary.files = 1;
  // The byte count is what was actually copied, not the size seen when collecting.
  summary.bytes = *copied;
  tally.report(file.stored);
  return {};
}

}  // namespace

Result<Summary> create(const CreateOptions& options, const CancelFlag& cancel, const ProgressSink& progress) {
  const std::string word(format_word(options.format));
  if (options.password) return Error::unsupported(word + " 格式不支持加密：需要密码请选 zip 或 7z");
  const bool to_standard_output = options.dest == kStandardOutput;
  // A volume size of 0 means no splitting, so it is allowed with standard output.
  if (to_standard_output && options.volume && *options.volume != 0)
    return Error::other("写到标准输出时不能分卷");
  const bool single = is_single_stream(options.format);
  auto collected = collect_sources(options.sources, {PathPatterns(options.exclude), /*keep_links=*/!single});
  if (!collected) return std::move(collected).error();
  // A single stream needs exactly one source that yields one file and no folders.
  if (single && (options.sources.size() != 1 || collected->files.size() != 1 || !collected->folders.empty()))
    return Error::other(word + " 格式只能压缩单个文件；压缩文件夹或多个文件请选 tar." + word);
  auto output = open_output(options);
  if (!output) return std::move(output).error();
  // From here on every early return drops the output, which deletes the temporary file.
  auto compressed = compressed_writer(output->sink(), options.format, options.level);
  if (!compressed) return std::move(compressed).error();

  Tally tally{progress};
  tally.files_total = collected->files.size();
  for (const auto& file : collected->files) tally.bytes_total += file.size;
  Summary summary;
  summary.warnings = collected->skipped;
  if (single)
    VX_TRY(write_single(**compressed, *collected, cancel, tally, summary));
  else
    VX_TRY(write_tar(**compressed, *collected, options, cancel, tally, summary));
  VX_TRY((*compressed)->finish());
  // The compressor writes into the temporary's file, so it is finished and destroyed before the
  // commit.
  compressed->reset();
  if (output->temp) VX_TRY(TempOutput::commit(std::move(*output->temp), cancel));
  return summary;
}

}  // namespace vellox::tar
