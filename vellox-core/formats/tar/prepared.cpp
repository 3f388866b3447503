#include "formats/tar/prepared.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: checking a frame header without decoding
#include <zstd.h>

#include "codecs/bzip2.h"
#include "codecs/gzip.h"
#include "codecs/lz4.h"
#include "codecs/unix_compress.h"
#include "codecs/xz.h"
#include "codecs/zstd.h"
#include "input/read_ahead.h"
#include "input/standard_input.h"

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
    case Format::tar_lzma: case Format::tar_z: case Format::tar_lz: case Format::tar_lz4:
    case Format::lzma: case Format::z: case Format::lz: case Format::lz4:
    case Format::iso: case Format::cab: case Format::lha: case Format::cpio: case Format::ar: case Format::rpm:
    case Format::xar:
      return true;
    default:
      return false;
  }
}

// Reads the first frame header up front, so a file that is not zstd at all fails at opening.
Status check_zstd_header(const RandomAccessFile& file) {
  uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX] = {};
  auto got = file.read_at(0, head, sizeof head);
  if (!got) return std::move(got).error();
  ZSTD_frameHeader header{};
  size_t rc = ZSTD_getFrameHeader(&header, head, *got);
  if (ZSTD_isError(rc)) return Error::corrupt(std::string("zstd 解码失败：") + ZSTD_getErrorName(rc));
  if (rc != 0) return Error::corrupt("zstd 解码失败：truncated frame header");
  return {};
}

constexpr std::string_view kXzFailure = "xz 解压失败：";

// A liblzma decoder with its failures named as damage of its format: liblzma's diagnosis, a
// memory limit included, becomes corrupt "{prefix}{diagnosis}"; file errors and cancellation
// pass unchanged.
class LiblzmaFailures : public ByteReader {
 public:
  LiblzmaFailures(std::unique_ptr<ByteReader> decoder, std::string_view prefix)
      : decoder_(std::move(decoder)), prefix_(prefix) {}
  Result<size_t> read(uint8_t* buf, size_t n) override {
    auto got = decoder_->read(buf, n);
    if (got) return got;
    const Error& e = got.error();
    if (e.kind() == Error::Kind::corrupt || (e.kind() == Error::Kind::limit && prefix_ != kLzmaFailure))
      return Error::corrupt(std::string(prefix_) + e.text());
    return got;
  }

  // The LZMA-alone dictionary cap stays a limit, as it is in 7z archives.
  static constexpr std::string_view kLzmaFailure = "lzma 解压失败：";

 private:
  std::unique_ptr<ByteReader> decoder_;
  std::string_view prefix_;
};

}  // namespace

bool is_xz_failure(const Error& e) {
  return e.kind() == Error::Kind::corrupt && e.text().rfind(kXzFailure, 0) == 0;
}

Result<std::unique_ptr<Prepared>> prepare(const ArchiveSource& source, Format format) {
  if (!is_streamed(format))
    return Error::unsupported(std::string(stream_label(format)) + " 不是流式压缩格式");
  std::unique_ptr<Prepared> p(new Prepared());
  std::unique_ptr<ByteReader> section;
  if (source.stream) {
    // The pipe an archive comes down, which its source owns; its size is unknown, so it is read
    // ahead as a large file is.
    section = std::make_unique<BorrowedReader>(*source.stream);
  } else {
    auto file = source.open();
    if (!file) return std::move(file).error();
    p->file_ = std::move(file).value();
    if (format == Format::tar_zst || format == Format::zst) VX_TRY(check_zstd_header(p->file_));
    section = std::make_unique<SectionReader>(p->file_, 0, p->file_.size());
  }
  std::unique_ptr<ByteReader> decoder;
  switch (format) {
    case Format::tar_gz: case Format::gz: decoder = codecs::gzip_reader(std::move(section)); break;
    case Format::tar_bz2: case Format::bz2: decoder = codecs::bzip2_reader(std::move(section)); break;
    case Format::tar_zst: case Format::zst: decoder = codecs::zstd_reader(std::move(section)); break;
    case Format::tar_xz: case Format::xz:
      decoder = std::make_unique<LiblzmaFailures>(codecs::xz_reader(std::move(section)), kXzFailure);
      break;
    case Format::tar_lz: case Format::lz:
      decoder = std::make_unique<LiblzmaFailures>(codecs::lzip_reader(std::move(section)), "lzip 解压失败：");
      break;
    case Format::tar_lzma: case Format::lzma:
      decoder = std::make_unique<LiblzmaFailures>(codecs::lzma_alone_reader(std::move(section)),
                                                  LiblzmaFailures::kLzmaFailure);
      break;
    case Format::tar_z: case Format::z: decoder = codecs::unix_compress_reader(std::move(section)); break;
    case Format::tar_lz4: case Format::lz4: decoder = codecs::lz4_reader(std::move(section)); break;
    default: break;  // plain tar, and the formats libarchive reads whole, are read as they are
  }
  if (decoder && source.stream && is_single_stream(format)) {
    auto peeked = PeekedReader::open(std::move(decoder), 512);
    if (!peeked) return std::move(peeked).error();
    p->holds_tar_ = starts_like_tar((*peeked)->head());
    decoder = std::move(peeked).value();
  }
  // Decompressing on another core while this one parses and writes the entries.
  if (decoder && (source.stream || p->file_.size() >= kReadAheadWorthFrom)) decoder = read_ahead(std::move(decoder));
  p->reader_ = decoder ? std::move(decoder) : std::move(section);
  return p;
}

}  // namespace vellox::tar
