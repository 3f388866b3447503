#include "codecs/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace vellox::codecs {

namespace {

// One libdeflate compressor per level and thread, kept for the next file: allocating one costs
// more than compressing a small file.
libdeflate_compressor* compressor_for(int level) {
  struct Cache {
    libdeflate_compressor* by_level[13] = {};
    ~Cache() {
      for (auto* c : by_level)
        if (c) libdeflate_free_compressor(c);
    }
  };
  thread_local Cache cache;
  auto*& c = cache.by_level[level];
  if (!c) c = libdeflate_alloc_compressor(level);
  return c;
}

// True when a fast trial on a sample of `data` cannot save even 1%.
bool incompressible(const uint8_t* data, size_t n) {
  constexpr size_t kSample = 65536;
  if (n < kSample) return false;
  libdeflate_compressor* c = compressor_for(1);
  if (!c) return false;
  thread_local std::vector<uint8_t> trial(kSample);
  // libdeflate answers 0 when the result does not fit the room it was given.
  return libdeflate_deflate_compress(c, data, kSample, trial.data(), kSample * 99 / 100) == 0;
}

Error zlib_error(const char* what) { return Error::io(IoError{0, std::string("Deflate: ") + what}); }

}  // namespace

struct DeflateWriter::Zlib {
  z_stream strm{};
  std::vector<uint8_t> out = std::vector<uint8_t>(kChunk);
  int level = 0;  // the level zlib currently works at: the caller's, or 0 for a stored segment
  bool ready = false;
  ~Zlib() {
    if (ready) deflateEnd(&strm);
  }
};

DeflateWriter::DeflateWriter(ByteWriter& out, int level, uint64_t size_hint)
    : out_(out), level_(std::clamp(level, 1, 9)) {
  held_.reserve(static_cast<size_t>(std::min<uint64_t>(size_hint, kWholeLimit)));
}

DeflateWriter::~DeflateWriter() = default;

Status DeflateWriter::write(const uint8_t* buf, size_t n) {
  if (n == 0) return {};
  if (!zlib_ && held_.size() + n > kWholeLimit) VX_TRY(start_streaming());
  if (!zlib_) {
    held_.insert(held_.end(), buf, buf + n);
    return {};
  }
  // Streaming: gather one segment, then compress it at the level its content deserves.
  while (n > 0) {
    size_t take = std::min(n, kSegment - held_.size());
    held_.insert(held_.end(), buf, buf + take);
    buf += take;
    n -= take;
    if (held_.size() == kSegment) VX_TRY(compress_segment());
  }
  return {};
}

Status DeflateWriter::start_streaming() {
  zlib_ = std::make_unique<Zlib>();
  if (deflateInit2(&zlib_->strm, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return zlib_error("encoder could not start");
  zlib_->ready = true;
  zlib_->level = level_;
  // What was held so far goes through segment by segment, like everything after it.
  std::vector<uint8_t> held = std::move(held_);
  held_ = {};
  held_.reserve(kSegment);
  return write(held.data(), held.size());
}

Status DeflateWriter::compress_segment() {
  int want = incompressible(held_.data(), held_.size()) ? 0 : level_;
  if (want != zlib_->level) {
    // End the current block, then switch; zlib needs output room to do either.
    VX_TRY(pump(nullptr, 0, Z_BLOCK));
    for (;;) {
      z_stream& s = zlib_->strm;
      s.next_out = zlib_->out.data();
      s.avail_out = static_cast<uInt>(zlib_->out.size());
      int rc = deflateParams(&s, want, Z_DEFAULT_STRATEGY);
      size_t produced = zlib_->out.size() - s.avail_out;
      if (produced > 0) VX_TRY(out_.write(zlib_->out.data(), produced));
      if (rc == Z_OK) break;
      if (rc != Z_BUF_ERROR) return zlib_error("encoder refused a level change");
    }
    zlib_->level = want;
  }
  VX_TRY(pump(held_.data(), held_.size(), Z_NO_FLUSH));
  held_.clear();
  return {};
}

Status DeflateWriter::pump(const uint8_t* buf, size_t n, int flush) {
  z_stream& s = zlib_->strm;
  s.next_in = const_cast<uint8_t*>(buf);
  s.avail_in = static_cast<uInt>(n);
  for (;;) {
    s.next_out = zlib_->out.data();
    s.avail_out = static_cast<uInt>(zlib_->out.size());
    int rc = deflate(&s, flush);
    if (rc == Z_STREAM_ERROR) return zlib_error("encoder failed");
    size_t produced = zlib_->out.size() - s.avail_out;
    if (produced > 0) VX_TRY(out_.write(zlib_->out.data(), produced));
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out != 0)) return {};
  }
}

Status DeflateWriter::finish() {
  if (finished_) return {};
  finished_ = true;
  if (zlib_) {
    if (!held_.empty()) VX_TRY(compress_segment());
    return pump(nullptr, 0, Z_FINISH);
  }
  libdeflate_compressor* c = compressor_for(level_);
  if (!c) return zlib_error("out of memory");
  std::vector<uint8_t> packed(libdeflate_deflate_compress_bound(c, held_.size()));
  size_t len = libdeflate_deflate_compress(c, held_.data(), held_.size(), packed.data(), packed.size());
  if (len == 0) return zlib_error("encoder failed");
  held_ = {};
  return out_.write(packed.data(), len);
}

}  // namespace vellox::codecs
