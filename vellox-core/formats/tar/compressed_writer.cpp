/*
 * Builds the compressing writer behind tar and single-stream output. compressed_writer first maps
 * the user's 0..9 level into the chosen compressor's own range with level_for, then wraps `out` in
 * a StreamWriter for that format. Plain, Gzip and Bzip2 are ready once constructed; Xz, Zstd and
 * Lz4 also need init, which started runs before handing them out, so a writer whose setup failed
 * never reaches the caller. Callers write any number of times, then call finish once to flush the
 * compressor and add its trailer; Xz, Zstd and Lz4 each reuse one output buffer and pass what it
 * holds to `out` after every round.
 */
#include "formats/tar/compressed_writer.h"

#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <vector>

#include "codecs/bzip2_blocks.h"
#include "codecs/deflate.h"
#include "platform/ordered_pool.h"

namespace vellox::tar {

namespace {

// Passes bytes through unchanged; finish has no trailer to add, so plain tar is just the
// TarWriter's bytes.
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

// Independent blocks compressed on every core, spliced into one ordinary stream.
class Bzip2 : public StreamWriter {
 public:
  // The level arrives already raised to at least 1 by level_for, since bzip2 has no level 0.
  Bzip2(ByteWriter& out, int level) : bz_(out, level, OrderedPool<int>::default_workers()) {}
  Status write(const uint8_t* p, size_t n) override { return bz_.write(p, n); }
  Status finish() override { return bz_.finish(); }

 private:
  codecs::Bzip2BlocksWriter bz_;
};

class Xz : public StreamWriter {
 public:
  explicit Xz(ByteWriter& out) : out_(out), buf_(kChunk) {}
  ~Xz() override { lzma_end(&s_); }
  // liblzma's block encoder on every core: the stream is cut into blocks of three dictionary
  // sizes, compressed in parallel, which is how `xz -T0` writes. Each thread holds its block and
  // its encoder (about 670 MiB at level 9), so on many cores fewer threads run, as xz does, to
  // keep the whole within a fixed budget.
  Status init(int level) {
    // One GiB for all threads' encoders together.
    constexpr uint64_t kMemoryBudget = uint64_t{1} << 30;
    lzma_mt mt{};
    mt.preset = static_cast<uint32_t>(std::clamp(level, 0, 9));
    mt.check = LZMA_CHECK_CRC64;
    mt.threads = static_cast<uint32_t>(OrderedPool<int>::default_workers());
    while (mt.threads > 1 && lzma_stream_encoder_mt_memusage(&mt) > kMemoryBudget) --mt.threads;
    if (lzma_stream_encoder_mt(&s_, &mt) != LZMA_OK) return Error::limit("xz 编码器内存不足");
    return {};
  }
  Status write(const uint8_t* p, size_t n) override { return pump(p, n, LZMA_RUN); }
  Status finish() override { return pump(nullptr, 0, LZMA_FINISH); }

 private:
  // Each round hands liblzma the whole buffer and writes what it produced before checking the
  // return code, so output that comes with LZMA_STREAM_END is kept. Under LZMA_RUN it returns once
  // all input is taken; under LZMA_FINISH it loops until the stream ends, since flushing may take
  // many rounds.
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
    // Levels come from level_for's table, so zstd sees 1..19, never its negative or top levels.
    ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, 1);
    // Worker threads where the library was built with them; without, it compresses here.
    if (size_t workers = OrderedPool<int>::default_workers(); workers > 1)
      ZSTD_CCtx_setParameter(c_, ZSTD_c_nbWorkers, static_cast<int>(workers));
    return {};
  }
  Status write(const uint8_t* p, size_t n) override { return pump(p, n, ZSTD_e_continue); }
  Status finish() override { return pump(nullptr, 0, ZSTD_e_end); }

 private:
  // With ZSTD_e_continue it returns once all input is consumed; with ZSTD_e_end,
  // ZSTD_compressStream2 returns how many bytes remain to flush, so it loops until that reaches
  // zero.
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

class Lz4 : public StreamWriter {
 public:
  explicit Lz4(ByteWriter& out) : out_(out) {}
  ~Lz4() override { LZ4F_freeCompressionContext(c_); }
  Status init(int level) {
    if (LZ4F_isError(LZ4F_createCompressionContext(&c_, LZ4F_VERSION))) return Error::limit("lz4 编码器内存不足");
    prefs_.compressionLevel = level;
    prefs_.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    // Sized for the worst case of one kChunk of input, which is why write never feeds more than
    // kChunk per call.
    buf_.resize(LZ4F_compressBound(kChunk, &prefs_));
    // The frame header is written at once, so the output starts even if no data follows.
    size_t n = LZ4F_compressBegin(c_, buf_.data(), buf_.size(), &prefs_);
    if (LZ4F_isError(n)) return failure(n);
    return out_.write(buf_.data(), n);
  }
  Status write(const uint8_t* p, size_t n) override {
    while (n > 0) {
      size_t take = std::min(n, kChunk);
      // `made` can be 0 while lz4 is still buffering input; only produced bytes are written.
      size_t made = LZ4F_compressUpdate(c_, buf_.data(), buf_.size(), p, take, nullptr);
      if (LZ4F_isError(made)) return failure(made);
      if (made) VX_TRY(out_.write(buf_.data(), made));
      p += take;
      n -= take;
    }
    return {};
  }
  Status finish() override {
    size_t made = LZ4F_compressEnd(c_, buf_.data(), buf_.size(), nullptr);
    if (LZ4F_isError(made)) return failure(made);
    return out_.write(buf_.data(), made);
  }

 private:
  static Error failure(size_t code) { return Error::other(std::string("lz4 编码失败：") + LZ4F_getErrorName(code)); }
  ByteWriter& out_;
  LZ4F_cctx* c_ = nullptr;
  LZ4F_preferences_t prefs_{};
  std::vector<uint8_t> buf_;
};

// The level 0..9 users know, in each compressor's own range: 0 stores (gzip) or is the fastest
// setting; the default 5 sits just below each tool's own default, as it does for gzip and xz.
int level_for(Format format, int level) {
  level = std::clamp(level, 0, 9);
  switch (format) {
    case Format::tar_bz2: case Format::bz2: return std::max(level, 1);
    case Format::tar_zst: case Format::zst: {
      static constexpr int zstd[10] = {1, 1, 2, 2, 3, 3, 5, 9, 15, 19};
      return zstd[level];
    }
    case Format::tar_lz4: case Format::lz4: {
      // lz4's fast mode up to the default, then its high-compression levels.
      static constexpr int lz4[10] = {0, 0, 0, 0, 0, 0, 4, 6, 9, 12};
      return lz4[level];
    }
    default: return level;
  }
}

template <class W>
Result<std::unique_ptr<StreamWriter>> started(ByteWriter& out, int level) {
  // Built first, then initialised; if init fails, the error is returned and the half-made writer
  // is destroyed here.
  auto w = std::make_unique<W>(out);
  VX_TRY(w->init(level));
  return std::unique_ptr<StreamWriter>(std::move(w));
}

}  // namespace

Result<std::unique_ptr<StreamWriter>> compressed_writer(ByteWriter& out, Format format, int level) {
  level = level_for(format, level);
  switch (format) {
    case Format::tar: return std::unique_ptr<StreamWriter>(std::make_unique<Plain>(out));
    case Format::tar_gz: case Format::gz: return std::unique_ptr<StreamWriter>(std::make_unique<Gzip>(out, level));
    case Format::tar_bz2: case Format::bz2: return std::unique_ptr<StreamWriter>(std::make_unique<Bzip2>(out, level));
    case Format::tar_xz: case Format::xz: return started<Xz>(out, level);
    case Format::tar_zst: case Format::zst: return started<Zstd>(out, level);
    case Format::tar_lz4: case Format::lz4: return started<Lz4>(out, level);
    // Formats without a compressor here are refused by name.
    default: return Error::unsupported("暂不支持写入 " + std::string(format_label(format)) + " 格式");
  }
}

}  // namespace vellox::tar
