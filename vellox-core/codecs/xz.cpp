#include "codecs/xz.h"

#include <lzma.h>

#include <algorithm>
#include <string>

#include "codecs/chunk_input.h"
#include "platform/ordered_pool.h"

namespace vellox::codecs {

namespace {

// Beyond this, the decoder falls back to one thread rather than buffer more blocks in memory.
constexpr uint64_t kXzThreadingMemory = 256ull << 20;

// The texts xz(1) prints for the same conditions.
Error xz_error(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEMLIMIT_ERROR: return Error::limit("Memory usage limit reached");
    case LZMA_MEM_ERROR: return Error::limit("Cannot allocate memory");
    case LZMA_FORMAT_ERROR: return Error::corrupt("File format not recognized");
    case LZMA_OPTIONS_ERROR: return Error::corrupt("Unsupported options");
    case LZMA_DATA_ERROR: return Error::corrupt("Compressed data is corrupt");
    case LZMA_BUF_ERROR: return Error::corrupt("Unexpected end of input");
    default: return Error::corrupt("Internal error (bug)");
  }
}

uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

enum class Container { xz, lzip, lzma_alone };

class LiblzmaReader : public ByteReader {
 public:
  LiblzmaReader(std::unique_ptr<ByteReader> compressed, Container container)
      : in_(std::move(compressed)), container_(container) {
    if (container == Container::xz) {
      // Streams written in several blocks (xz -T, and every xz since 5.4 by default) decode on
      // every core; a single-block stream decodes on this thread as before.
      lzma_mt mt{};
      mt.flags = LZMA_CONCATENATED;
      mt.threads = static_cast<uint32_t>(OrderedPool<int>::default_workers());
      mt.memlimit_threading = kXzThreadingMemory;
      mt.memlimit_stop = kXzMemoryLimit;
      init_ = lzma_stream_decoder_mt(&strm_, &mt);
    } else if (container == Container::lzip) {
      init_ = lzma_lzip_decoder(&strm_, kXzMemoryLimit, LZMA_CONCATENATED);
    }
  }
  ~LiblzmaReader() override { lzma_end(&strm_); }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (container_ == Container::lzma_alone && !started_) VX_TRY(start_alone());
    if (init_ != LZMA_OK) return xz_error(init_);
    if (done_ || n == 0) return size_t{0};
    strm_.next_out = buf;
    strm_.avail_out = n;
    for (;;) {
      auto more = in_.fill();
      if (!more) return std::move(more).error();
      size_t before = in_.available();
      strm_.next_in = in_.data();
      strm_.avail_in = before;
      // With concatenated streams liblzma learns of the end of the file only through FINISH.
      lzma_ret rc = lzma_code(&strm_, *more ? LZMA_RUN : LZMA_FINISH);
      in_.consume(before - strm_.avail_in);
      size_t produced = n - strm_.avail_out;
      if (rc == LZMA_STREAM_END) {
        done_ = true;
        return produced;
      }
      if (rc != LZMA_OK) return xz_error(rc);
      if (produced > 0) return produced;
    }
  }

 private:
  // Reads the 13-byte header and starts a raw LZMA decoder with the dictionary it allows.
  Status start_alone() {
    started_ = true;
    uint8_t head[kLzmaAloneHeaderSize];
    for (uint8_t& b : head) {
      auto c = in_.next_byte();
      if (!c) return std::move(c).error();
      if (*c < 0) return xz_error(LZMA_BUF_ERROR);
      b = static_cast<uint8_t>(*c);
    }
    unsigned props = head[0];
    if (props >= 9 * 5 * 5) return xz_error(LZMA_FORMAT_ERROR);
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | head[5 + i];
    const bool size_known = size != UINT64_MAX;
    uint64_t dict = le32(head + 1);
    if (size_known) dict = std::min(dict, size);
    dict = std::max<uint64_t>(dict, LZMA_DICT_SIZE_MIN);
    if (dict > kLzmaAloneDictionaryCap)
      return Error::limit("字典需要 " + std::to_string((dict + (1 << 20) - 1) >> 20) + " MiB，上限为 " +
                          std::to_string(kLzmaAloneDictionaryCap >> 20) + " MiB");
    opts_.dict_size = static_cast<uint32_t>(dict);
    opts_.lc = props % 9;
    opts_.lp = props / 9 % 5;
    opts_.pb = props / 45;
    // A known size ends the data (an end marker may still follow it); an unknown one needs the marker.
    opts_.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opts_.ext_size_low = static_cast<uint32_t>(size);
    opts_.ext_size_high = static_cast<uint32_t>(size >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opts_}, {LZMA_VLI_UNKNOWN, nullptr}};
    init_ = lzma_raw_decoder(&strm_, filters);
    return {};
  }

  ChunkInput in_;
  Container container_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  lzma_options_lzma opts_{};
  lzma_ret init_ = LZMA_OK;
  bool started_ = false, done_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> xz_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<LiblzmaReader>(std::move(compressed), Container::xz);
}

std::unique_ptr<ByteReader> lzip_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<LiblzmaReader>(std::move(compressed), Container::lzip);
}

std::unique_ptr<ByteReader> lzma_alone_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<LiblzmaReader>(std::move(compressed), Container::lzma_alone);
}

bool looks_like_lzma_alone(const uint8_t head[kLzmaAloneHeaderSize]) {
  if (head[0] >= 9 * 5 * 5) return false;
  const uint32_t dict = le32(head + 1);
  bool usual = dict == UINT32_MAX;
  for (int n = 12; n < 32 && !usual; ++n) usual = dict == uint64_t{1} << n || dict == uint64_t{3} << (n - 1);
  if (!usual) return false;
  const uint64_t size_high = le32(head + 9);
  return size_high == UINT32_MAX ? le32(head + 5) == UINT32_MAX : size_high < 64;
}

}  // namespace vellox::codecs
