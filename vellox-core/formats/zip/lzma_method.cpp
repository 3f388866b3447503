/*
 * Decodes ZIP's LZMA method lazily: the first read parses the nine-byte header and builds a raw
 * LZMA1 decoder from its properties. Each read then pulls compressed chunks into the input buffer
 * until some output appears or the stream ends, and the remaining-size count caps output at the
 * recorded size.
 */
#include "formats/zip/lzma_method.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/zip/struct.h"

namespace vellox::zip {

namespace {

class LzmaReader : public ByteReader {
 public:
  LzmaReader(std::unique_ptr<ByteReader> src, uint64_t size) : src_(std::move(src)), left_(size), in_(kChunk) {}
  ~LzmaReader() override { lzma_end(&strm_); }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (!started_) VX_TRY(start());
    // When left_ reaches zero the entry ends without an end marker, so streams written without one
    // stop at the recorded size.
    if (left_ == 0 || ended_) return size_t{0};
    n = static_cast<size_t>(std::min<uint64_t>(n, left_));
    strm_.next_out = buf;
    strm_.avail_out = n;
    // Loops until at least one byte comes out, since lzma_code may take input without producing
    // any.
    while (strm_.avail_out == n) {
      if (strm_.avail_in == 0 && !src_end_) {
        auto got = src_->read(in_.data(), in_.size());
        if (!got) return std::move(got).error();
        if (*got == 0) src_end_ = true;
        strm_.next_in = in_.data();
        strm_.avail_in = *got;
      }
      lzma_ret rc = lzma_code(&strm_, LZMA_RUN);
      if (rc == LZMA_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != LZMA_OK) return Error::corrupt("LZMA 数据已损坏");
      // No output, no buffered input and an exhausted source mean the data was cut short; without
      // this check the loop would spin forever.
      if (strm_.avail_out == n && strm_.avail_in == 0 && src_end_)
        return Error::corrupt("LZMA 数据提前结束");
    }
    size_t produced = n - strm_.avail_out;
    left_ -= produced;
    return produced;
  }

 private:
  Status start() {
    started_ = true;
    // Version (2 bytes), properties size (2 bytes, 5), then lc/lp/pb and the dictionary size.
    uint8_t head[9];
    VX_TRY(src_->read_exact(head, sizeof head));
    if (get16(head + 2) != 5) return Error::corrupt("LZMA 参数长度不符");
    unsigned props = head[4];
    // The properties byte packs lc + 9 * (lp + 5 * pb); 93, for example, gives lc 3, lp 0 and pb
    // 2.
    if (props >= 9 * 5 * 5) return Error::corrupt("LZMA 参数无效");
    lzma_options_lzma opts{};
    lzma_lzma_preset(&opts, 6);
    opts.lc = props % 9;
    opts.lp = (props / 9) % 5;
    opts.pb = props / 45;
    // The dictionary never needs to exceed the output; a forged header cannot reserve gigabytes.
    uint64_t dict = get32(head + 5);
    // A header asking for 64 MiB on a 10,000-byte entry gets a 10,000-byte dictionary, raised to
    // liblzma's minimum if below it.
    dict = std::clamp<uint64_t>(std::min<uint64_t>(dict, std::max<uint64_t>(left_, 4096)), LZMA_DICT_SIZE_MIN, 1u << 30);
    opts.dict_size = static_cast<uint32_t>(dict);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opts}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) return Error::corrupt("LZMA 参数无效");
    return {};
  }

  std::unique_ptr<ByteReader> src_;
  uint64_t left_;
  std::vector<uint8_t> in_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool started_ = false, ended_ = false, src_end_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> lzma_reader(std::unique_ptr<ByteReader> compressed, uint64_t uncompressed_size) {
  return std::make_unique<LzmaReader>(std::move(compressed), uncompressed_size);
}

}  // namespace vellox::zip
