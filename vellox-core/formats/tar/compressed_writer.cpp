#include "formats/tar/compressed_writer.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <vector>

#include "codecs/deflate.h"

namespace vellox::tar {

namespace {

class Plain : public StreamWriter {
 public:
  explicit Plain(ByteWriter& out) : out_(out) {}
  Status write(const uint8_t* p, size_t n) override { return out_.write(p, n); }
  Status finish() override { return {}; }

 private:
  ByteWriter& out_;
};

class Gzip : public StreamWriter {
 public:
  Gzip(ByteWriter& out, int level)
      : gz_(std::make_unique<codecs::DeflateWriter>(out, level, 0, codecs::DeflateWriter::Framing::gzip)) {}
  Status write(const uint8_t* p, size_t n) override { return gz_->write(p, n); }
  Status finish() override { return gz_->finish(); }

 private:
  std::unique_ptr<codecs::DeflateWriter> gz_;
};

class Bzip2 : public StreamWriter {
 public:
  explicit Bzip2(ByteWriter& out) : out_(out), buf_(kChunk) {}
  ~Bzip2() override {
    if (ready_) BZ2_bzCompressEnd(&s_);
  }
  Status init(int level) {
    if (BZ2_bzCompressInit(&s_, std::clamp(level, 1, 9), 0, 0) != BZ_OK) return Error::limit("bzip2 编码器内存不足");
    ready_ = true;
    return {};
  }
  Status write(const uint8_t* p, size_t n) override { return pump(p, n, BZ_RUN); }
  Status finish() override { return pump(nullptr, 0, BZ_FINISH); }

 private:
  Status pump(const uint8_t* p, size_t n, int action) {
    s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(p));
    s_.avail_in = static_cast<unsigned>(n);
    for (;;) {
      s_.next_out = reinterpret_cast<char*>(buf_.data());
      s_.avail_out = static_cast<unsigned>(buf_.size());
      int rc = BZ2_bzCompress(&s_, action);
      if (rc < 0) return Error::other("bzip2 编码失败");
      size_t out = buf_.size() - s_.avail_out;
      if (out) VX_TRY(out_.write(buf_.data(), out));
      if (action == BZ_FINISH ? rc == BZ_STREAM_END : s_.avail_in == 0) return {};
    }
  }
  ByteWriter& out_;
  bz_stream s_{};
  bool ready_ = false;
  std::vector<uint8_t> buf_;
};

class Xz : public StreamWriter {
 public:
  explicit Xz(ByteWriter& out) : out_(out), buf_(kChunk) {}
  ~Xz() override { lzma_end(&s_); }
  Status init(int level) {
    if (lzma_easy_encoder(&s_, static_cast<uint32_t>(std::clamp(level, 0, 9)), LZMA_CHECK_CRC64) != LZMA_OK)
      return Error::limit("xz 编码器内存不足");
    return {};
  }
  Status write(const uint8_t* p, size_t n) override { return pump(p, n, LZMA_RUN); }
  Status finish() override { return pump(nullptr, 0, LZMA_FINISH); }

 private:
  Status pump(const uint8_t* p, size_t n, lzma_action action) {
    s_.next_in = p;
    s_.avail_in = n;
    for (;;) {
      s_.next_out = buf_.data();
      s_.avail_out = buf_.size();
      lzma_ret rc = lzma_code(&s_, action);
      size_t out = buf_.size() - s_.avail_out;
      if (out) VX_TRY(out_.write(buf_.data(), out));
      if (rc == LZMA_STREAM_END) return {};
      if (rc != LZMA_OK) return Error::other("xz 编码失败");
      if (action == LZMA_RUN && s_.avail_in == 0) return {};
    }
  }
  ByteWriter& out_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  std::vector<uint8_t> buf_;
};

class Zstd : public StreamWriter {
 public:
  explicit Zstd(ByteWriter& out) : out_(out), buf_(ZSTD_CStreamOutSize()) {}
  ~Zstd() override { ZSTD_freeCCtx(c_); }
  Status init(int level) {
    c_ = ZSTD_createCCtx();
    if (!c_) return Error::limit("zstd 编码器内存不足");
    ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, std::clamp(level, 1, 19));
    ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, 1);
    return {};
  }
  Status write(const uint8_t* p, size_t n) override { return pump(p, n, ZSTD_e_continue); }
  Status finish() override { return pump(nullptr, 0, ZSTD_e_end); }

 private:
  Status pump(const uint8_t* p, size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{p, n, 0};
    for (;;) {
      ZSTD_outBuffer out{buf_.data(), buf_.size(), 0};
      size_t left = ZSTD_compressStream2(c_, &out, &in, mode);
      if (ZSTD_isError(left)) return Error::other(std::string("zstd 编码失败：") + ZSTD_getErrorName(left));
      if (out.pos) VX_TRY(out_.write(buf_.data(), out.pos));
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return {};
    }
  }
  ByteWriter& out_;
  ZSTD_CCtx* c_ = nullptr;
  std::vector<uint8_t> buf_;
};

template <class W>
Result<std::unique_ptr<StreamWriter>> started(ByteWriter& out, int level) {
  auto w = std::make_unique<W>(out);
  VX_TRY(w->init(level));
  return std::unique_ptr<StreamWriter>(std::move(w));
}

}  // namespace

Result<std::unique_ptr<StreamWriter>> compressed_writer(ByteWriter& out, Format format, int level) {
  switch (format) {
    case Format::tar: return std::unique_ptr<StreamWriter>(std::make_unique<Plain>(out));
    case Format::tar_gz: {
      return std::unique_ptr<StreamWriter>(std::make_unique<Gzip>(out, std::clamp(level, 0, 9)));
    }
    case Format::tar_bz2: return started<Bzip2>(out, level);
    case Format::tar_xz: return started<Xz>(out, level);
    case Format::tar_zst: return started<Zstd>(out, level);
    default: return Error::unsupported("暂不支持写入 " + std::string(format_label(format)) + " 格式");
  }
}

}  // namespace vellox::tar
