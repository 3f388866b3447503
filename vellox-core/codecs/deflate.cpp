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

// Below this a trial costs more than it can save.
constexpr size_t kMinTrial = 4096;

// True when the fastest level cannot save even 1% on `data` (at most one segment of it).
bool incompressible(const uint8_t* data, size_t n) {
  n = std::min(n, DeflateWriter::kSegment);
  if (n < kMinTrial) return false;
  libdeflate_compressor* c = compressor_for(1);
  if (!c) return false;
  thread_local std::vector<uint8_t> trial(DeflateWriter::kSegment);
  // libdeflate answers 0 when the result does not fit the room it was given.
  return libdeflate_deflate_compress(c, data, n, trial.data(), n * 99 / 100) == 0;
}

Error zlib_error(const char* what) { return Error::io(IoError{0, std::string("Deflate: ") + what}); }

}  // namespace

struct DeflateWriter::Zlib {
  z_stream strm{};
  std::vector<uint8_t> out = std::vector<uint8_t>(4 * kChunk);
  int level = 0;  // the level zlib currently works at: the caller's, or 0 for a stored segment
  bool ready = false;
  ~Zlib() {
    if (ready) deflateEnd(&strm);
  }
};

DeflateWriter::DeflateWriter(ByteWriter& out, int level, uint64_t size_hint, Framing framing)
    : out_(out), level_(std::clamp(level, framing == Framing::gzip ? 0 : 1, 9)), framing_(framing) {
  uint64_t room = framing == Framing::gzip ? kSegment : std::min<uint64_t>(size_hint, kWholeLimit);
  held_.reserve(static_cast<size_t>(room));
}

DeflateWriter::~DeflateWriter() = default;

Status DeflateWriter::write(const uint8_t* buf, size_t n) {
  if (n == 0) return {};
  if (!zlib_ && (framing_ == Framing::gzip || held_.size() + n > kWholeLimit)) VX_TRY(start_streaming());
  if (!zlib_) {
    // Whole input: each time another segment is complete, its last segment is tried, so a file
    // that is (or turns) incompressible is streamed with stored segments instead.
    size_t before = held_.size();
    held_.insert(held_.end(), buf, buf + n);
    size_t after = held_.size();
    for (size_t seg = before / kSegment + 1; seg <= after / kSegment; ++seg) {
      if (seg > 1 && seg % 16 != 0) continue;  // the first segment, then one in sixteen
      if (incompressible(held_.data() + (seg - 1) * kSegment, kSegment)) return start_streaming();
    }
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
  // Window bits 15 + 16 selects zlib's gzip wrapper, whose header has no name and time 0.
  int window_bits = framing_ == Framing::gzip ? 15 + 16 : -15;
  if (deflateInit2(&zlib_->strm, level_, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Error::limit("zlib: cannot allocate memory");
  zlib_->ready = true;
  zlib_->level = level_;
  // What was held so far goes through segment by segment, like everything after it.
  std::vector<uint8_t> held = std::move(held_);
  held_ = {};
  held_.reserve(kSegment);
  return held.empty() ? Status{} : write(held.data(), held.size());
}

Status DeflateWriter::compress_segment() {
  int want = level_ > 0 && incompressible(held_.data(), held_.size()) ? 0 : level_;
  if (want != zlib_->level) VX_TRY(switch_level(want));
  VX_TRY(pump(held_.data(), held_.size(), Z_NO_FLUSH));
  held_.clear();
  return {};
}

Status DeflateWriter::switch_level(int level) {
  // deflateParams ends the current block before it switches; it needs output room to do so.
  z_stream& s = zlib_->strm;
  for (;;) {
    s.next_out = zlib_->out.data();
    s.avail_out = static_cast<uInt>(zlib_->out.size());
    int rc = deflateParams(&s, level, Z_DEFAULT_STRATEGY);
    size_t produced = zlib_->out.size() - s.avail_out;
    if (produced > 0) VX_TRY(out_.write(zlib_->out.data(), produced));
    if (rc == Z_OK) break;
    if (rc != Z_BUF_ERROR) return zlib_error("encoder refused a level change");
  }
  zlib_->level = level;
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
  if (!zlib_ && framing_ == Framing::gzip) VX_TRY(start_streaming());
  if (zlib_) {
    if (!held_.empty()) VX_TRY(compress_segment());
    return pump(nullptr, 0, Z_FINISH);
  }
  // A small whole input that does not shrink is stored (libdeflate's level 0) without a search.
  int level = held_.size() < kSegment && incompressible(held_.data(), held_.size()) ? 0 : level_;
  libdeflate_compressor* c = compressor_for(level);
  if (!c) return zlib_error("out of memory");
  std::vector<uint8_t> packed(libdeflate_deflate_compress_bound(c, held_.size()));
  size_t len = libdeflate_deflate_compress(c, held_.data(), held_.size(), packed.data(), packed.size());
  if (len == 0) return zlib_error("encoder failed");
  held_ = {};
  return out_.write(packed.data(), len);
}

}  // namespace vellox::codecs
