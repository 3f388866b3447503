#include "formats/tar/prepared.h"

#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: checking a frame header without decoding
#include <zstd.h>

#include <chrono>

#include "codecs/bzip2.h"
#include "codecs/gzip.h"
#include "codecs/xz.h"
#include "codecs/zstd.h"

namespace vellox::tar {

namespace fs = std::filesystem;

namespace {

const char* stream_label(Format f) {
  switch (f) {
    case Format::zip: return "ZIP";
    case Format::sevenz: return "7Z";
    case Format::rar: return "RAR";
    default: return "未知";
  }
}

bool is_streamed(Format f) {
  switch (f) {
    case Format::tar: case Format::tar_gz: case Format::tar_bz2: case Format::tar_xz: case Format::tar_zst:
    case Format::gz: case Format::bz2: case Format::xz: case Format::zst:
      return true;
    default:
      return false;
  }
}

// Reads the first frame header up front, so a file that is not zstd at all fails at opening.
Status check_zstd_header(const fs::path& path) {
  auto file = RandomAccessFile::open(path);
  if (!file) return std::move(file).error();
  uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX] = {};
  auto got = file->read_at(0, head, sizeof head);
  if (!got) return std::move(got).error();
  ZSTD_frameHeader header{};
  size_t rc = ZSTD_getFrameHeader(&header, head, *got);
  if (ZSTD_isError(rc)) return Error::corrupt(std::string("zstd 解码失败：") + ZSTD_getErrorName(rc));
  if (rc != 0) return Error::corrupt("zstd 解码失败：truncated frame header");
  return {};
}

}  // namespace

fs::path stream_temp_path() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return dir / ("vellox-stream-" + std::to_string(ns < 0 ? 0 : ns) + ".tmp");
}

Result<uint64_t> decode_xz_into(const fs::path& path, const fs::path& target, const CancelFlag* cancel,
                                const std::function<void(uint64_t)>& on_bytes) {
  auto in = FileReader::open(path);
  if (!in) return std::move(in).error();
  auto out = FileWriter::create(target);
  if (!out) return std::move(out).error();
  auto xz = codecs::xz_reader(*in);
  static const CancelFlag never{false};
  auto copied = copy_stream(*xz, *out, cancel ? *cancel : never, on_bytes);
  if (!copied) {
    const Error& e = copied.error();
    // Decoder failures carry liblzma's diagnosis; file errors and cancellation pass unchanged.
    if (e.kind() == Error::Kind::corrupt || e.kind() == Error::Kind::limit)
      return Error::corrupt("xz 解压失败：" + e.text());
    return std::move(copied).error();
  }
  VX_TRY(out->close());
  return *copied;
}

void Prepared::cleanup() {
  decoder_.reset();
  file_.reset();
  if (temp_) {
    ::unlink(temp_->c_str());
    temp_.reset();
  }
}

Result<std::unique_ptr<Prepared>> prepare(const fs::path& path, Format format) {
  if (!is_streamed(format))
    return Error::unsupported(std::string(stream_label(format)) + " 不是流式压缩格式");
  std::unique_ptr<Prepared> p(new Prepared());
  fs::path source = path;
  if (format == Format::tar_xz || format == Format::xz) {
    p->temp_ = stream_temp_path();
    auto decoded = decode_xz_into(path, *p->temp_);
    if (!decoded) return std::move(decoded).error();  // `p` deletes the temporary file
    source = *p->temp_;
  }
  if (format == Format::tar_zst || format == Format::zst) VX_TRY(check_zstd_header(path));
  auto file = FileReader::open(source);
  if (!file) return std::move(file).error();
  p->file_ = std::make_unique<FileReader>(std::move(file).value());
  switch (format) {
    case Format::tar_gz: case Format::gz: p->decoder_ = codecs::gzip_reader(*p->file_); break;
    case Format::tar_bz2: case Format::bz2: p->decoder_ = codecs::bzip2_reader(*p->file_); break;
    case Format::tar_zst: case Format::zst: p->decoder_ = codecs::zstd_reader(*p->file_); break;
    default: break;  // plain tar and decoded xz are read as they are
  }
  return p;
}

}  // namespace vellox::tar
