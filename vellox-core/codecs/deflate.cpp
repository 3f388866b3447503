#include "codecs/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <isa-l/crc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ordered_pool.h"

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

// Text, code and most documents spend well under 8 bits a byte of order-0 entropy, so Huffman
// coding alone saves more than the trial asks for: a byte histogram of four spread samples
// (several times cheaper than the trial) settles those without compressing anything.
bool surely_compressible(const uint8_t* data, size_t n) {
  constexpr size_t kSample = 4096;
  uint32_t counts[4][256] = {};  // four tables, so repeated bytes do not wait on one counter
  size_t total = 0;
  auto count = [&](const uint8_t* p, size_t len) {
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
      ++counts[0][p[i]];
      ++counts[1][p[i + 1]];
      ++counts[2][p[i + 2]];
      ++counts[3][p[i + 3]];
    }
    for (; i < len; ++i) ++counts[0][p[i]];
    total += len;
  };
  if (n <= 4 * kSample) {
    count(data, n);
  } else {
    for (size_t k = 0; k < 4; ++k) count(data + k * (n - kSample) / 3, kSample);
  }
  float bits = 0;
  for (int b = 0; b < 256; ++b) {
    uint32_t c = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
    if (c) bits -= static_cast<float>(c) * std::log2(static_cast<float>(c) / static_cast<float>(total));
  }
  return bits < 7.5f * static_cast<float>(total);
}

// True when the fastest level cannot save even 1% on `data` (at most one segment of it).
// `after_stored`: the segment before did not shrink, so this one most likely will not either and
// goes straight to the trial.
bool incompressible(const uint8_t* data, size_t n, bool after_stored = false) {
  n = std::min(n, DeflateWriter::kSegment);
  if (n < kMinTrial || (!after_stored && surely_compressible(data, n))) return false;
  libdeflate_compressor* c = compressor_for(1);
  if (!c) return false;
  thread_local std::vector<uint8_t> trial(DeflateWriter::kSegment);
  // libdeflate answers 0 when the result does not fit the room it was given.
  return libdeflate_deflate_compress(c, data, n, trial.data(), n * 99 / 100) == 0;
}

Error zlib_error(const char* what) { return Error::io(IoError{0, std::string("Deflate: ") + what}); }

constexpr size_t kSegment2 = 2 * DeflateWriter::kSegment;

// One zlib encoder per thread, reset for every block: setting one up costs more than a block.
struct BlockEncoder {
  z_stream strm{};
  bool ready = false;
  ~BlockEncoder() {
    if (ready) deflateEnd(&strm);
  }
};

constexpr size_t kWindow = size_t{32} << 10;

// A block's output, in storage that is not zero-filled first: zlib overwrites every byte anyway.
struct Packed {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0, cap = 0;
  uint8_t* room(size_t n) {
    if (cap - size < n) {
      size_t grown = std::max(cap * 2, size + n);
      std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
      if (size) std::memcpy(bigger.get(), data.get(), size);
      data = std::move(bigger);
      cap = grown;
    }
    return data.get() + size;
  }
};

// Runs the encoder until it has taken all its input (and with `flush`, ended the block or the
// stream), growing `out` as needed.
bool drive(z_stream& s, Packed& out, int flush) {
  for (;;) {
    s.next_out = out.room(std::max<size_t>(s.avail_in + s.avail_in / 8, 8192));
    s.avail_out = static_cast<uInt>(out.cap - out.size);
    int rc = deflate(&s, flush);
    out.size = out.cap - s.avail_out;
    if (rc == Z_STREAM_ERROR) return false;
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out != 0)) return true;
  }
}

// Changes the level between segments; zlib ends the current block first and needs room for it.
bool switch_level(z_stream& s, Packed& out, int level) {
  for (;;) {
    s.next_out = out.room(kSegment2);
    s.avail_out = static_cast<uInt>(out.cap - out.size);
    int rc = deflateParams(&s, level, Z_DEFAULT_STRATEGY);
    out.size = out.cap - s.avail_out;
    if (rc == Z_OK) return true;
    if (rc != Z_BUF_ERROR) return false;
  }
}

// One block of the stream as raw Deflate: primed with `dict`, segment by segment at the level its
// content deserves, ended with a sync flush (or, for the last block, the final block bit).
Result<Packed> deflate_block(int level, const std::vector<uint8_t>& dict,
                                           const std::vector<uint8_t>& data, bool last) {
  thread_local BlockEncoder e;
  z_stream& s = e.strm;
  if (!e.ready) {
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return Error::limit("zlib: cannot allocate memory");
    e.ready = true;
  } else if (deflateReset(&s) != Z_OK || deflateParams(&s, level, Z_DEFAULT_STRATEGY) != Z_OK) {
    return zlib_error("encoder refused a reset");
  }
  auto level_for = [&](size_t at, bool after_stored) {
    size_t n = std::min(DeflateWriter::kSegment, data.size() - at);
    return level > 0 && incompressible(data.data() + at, n, after_stored) ? 0 : level;
  };
  int first = data.empty() ? level : level_for(0, false);
  // A block that starts stored gains nothing from the dictionary; hashing it would cost time.
  if (first > 0 && !dict.empty() && deflateSetDictionary(&s, dict.data(), static_cast<uInt>(dict.size())) != Z_OK)
    return zlib_error("encoder refused a dictionary");
  int current = level;
  Packed out;
  out.room(deflateBound(&s, data.size()) + 1024);
  for (size_t at = 0; at < data.size(); at += DeflateWriter::kSegment) {
    size_t n = std::min(DeflateWriter::kSegment, data.size() - at);
    int want = at == 0 ? first : level_for(at, current == 0);
    if (want != current && !switch_level(s, out, want)) return zlib_error("encoder refused a level change");
    current = want;
    s.next_in = const_cast<uint8_t*>(data.data() + at);
    s.avail_in = static_cast<uInt>(n);
    if (!drive(s, out, Z_NO_FLUSH)) return zlib_error("encoder failed");
  }
  s.next_in = nullptr;
  s.avail_in = 0;
  if (!drive(s, out, last ? Z_FINISH : Z_SYNC_FLUSH)) return zlib_error("encoder failed");
  return out;
}

}  // namespace

// Blocks in flight on the workers, taken back in order.
struct DeflateWriter::Blocks {
  OrderedPool<Result<Packed>> pool;
  size_t limit = 2 * pool.workers() + 2;
};

DeflateWriter::DeflateWriter(ByteWriter& out, int level, uint64_t size_hint, Framing framing)
    : out_(out),
      level_(std::clamp(level, framing == Framing::gzip ? 0 : 1, 9)),
      framing_(framing),
      parallel_(framing == Framing::gzip || size_hint > kWholeLimit) {
  uint64_t room = framing == Framing::gzip ? kBlock : std::min<uint64_t>(size_hint, kWholeLimit);
  held_.reserve(static_cast<size_t>(room));
}

DeflateWriter::~DeflateWriter() = default;

Status DeflateWriter::write(const uint8_t* buf, size_t n) {
  if (n == 0) return {};
  if (!streaming_ && (framing_ == Framing::gzip || held_.size() + n > kWholeLimit)) {
    parallel_ = true;
    VX_TRY(start_streaming());
  }
  if (!streaming_) {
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
  // Streaming: gather one block, then hand it on.
  while (n > 0) {
    size_t take = std::min(n, kBlock - held_.size());
    held_.insert(held_.end(), buf, buf + take);
    buf += take;
    n -= take;
    if (held_.size() == kBlock) VX_TRY(emit_block(false));
  }
  return {};
}

Status DeflateWriter::start_streaming() {
  streaming_ = true;
  if (framing_ == Framing::gzip) {
    // No name, time 0; the extra flags as zlib sets them for the level, Unix as the system.
    const uint8_t header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0,
                                static_cast<uint8_t>(level_ == 9 ? 2 : level_ < 2 ? 4 : 0), 3};
    VX_TRY(out_.write(header, sizeof header));
  }
  // What was held so far goes through block by block, like everything after it.
  std::vector<uint8_t> held = std::move(held_);
  held_ = {};
  held_.reserve(kBlock);
  return held.empty() ? Status{} : write(held.data(), held.size());
}

namespace {

Status write_block(ByteWriter& out, const Result<Packed>& packed) {
  if (!packed) return packed.error();
  return packed->size == 0 ? Status{} : out.write(packed->data.get(), packed->size);
}

}  // namespace

Status DeflateWriter::emit_block(bool last) {
  std::vector<uint8_t> block = std::move(held_);
  held_ = {};
  if (!last) held_.reserve(kBlock);
  if (framing_ == Framing::gzip) crc_ = crc32_gzip_refl(crc_, block.data(), block.size());
  streamed_ += block.size();
  std::vector<uint8_t> dict = dict_;
  size_t keep = std::min(kWindow, block.size());
  if (keep == kWindow) dict_.clear();
  else if (dict_.size() + keep > kWindow) dict_.erase(dict_.begin(), dict_.begin() + (dict_.size() + keep - kWindow));
  dict_.insert(dict_.end(), block.end() - keep, block.end());
  // Blocks go to the workers in gzip streams and in raw ones past the whole-input limit; a short
  // raw stream that is only incompressible stays on this thread, which may be a worker itself.
  parallel_ = parallel_ || streamed_ > kWholeLimit;
  if (!parallel_ || (last && !blocks_)) return write_block(out_, deflate_block(level_, dict, block, last));
  if (!blocks_) blocks_ = std::make_unique<Blocks>();
  auto& pool = blocks_->pool;
  if (pool.pending() >= blocks_->limit) VX_TRY(write_block(out_, pool.take()));
  pool.submit([level = level_, dict = std::move(dict), block = std::move(block), last] {
    return deflate_block(level, dict, block, last);
  });
  if (last)
    while (pool.pending() > 0) VX_TRY(write_block(out_, pool.take()));
  return {};
}

Status DeflateWriter::finish() {
  if (finished_) return {};
  finished_ = true;
  if (!streaming_ && framing_ == Framing::gzip) VX_TRY(start_streaming());
  if (streaming_) {
    VX_TRY(emit_block(true));
    if (framing_ == Framing::raw) return {};
    uint8_t trailer[8];
    for (int i = 0; i < 4; ++i) {
      trailer[i] = static_cast<uint8_t>(crc_ >> (8 * i));
      trailer[4 + i] = static_cast<uint8_t>(streamed_ >> (8 * i));
    }
    return out_.write(trailer, sizeof trailer);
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
