#include "formats/sevenz/coders.h"

#include <lzma.h>

#include <cstring>
#include <functional>

#include "codecs/bcj2.h"
#include "codecs/brotli.h"
#include "codecs/bzip2.h"
#include "codecs/deflate64.h"
#include "codecs/inflate.h"
#include "codecs/lz4.h"
#include "codecs/ppmd7.h"
#include "codecs/riscv.h"
#include "codecs/zstd.h"
#include "formats/sevenz/aes.h"
#include "formats/sevenz/lzma2_blocks.h"
#include "platform/ordered_pool.h"

namespace vellox::sevenz {

namespace {

using K = ReaderError::Kind;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Ends exactly after `size` bytes of the inner stream; an earlier end is an error.
class ExactReader : public ByteReader {
 public:
  ExactReader(std::unique_ptr<ByteReader> in, uint64_t size) : in_(std::move(in)), left_(size) {}
  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (left_ == 0 || n == 0) return size_t{0};
    if (n > left_) n = static_cast<size_t>(left_);
    auto r = in_->read(buf, n);
    if (!r) return r;
    if (*r == 0) return Error::corrupt("数据提前结束");
    left_ -= *r;
    return r;
  }

 private:
  std::unique_ptr<ByteReader> in_;
  uint64_t left_;
};

// A pack stream: a section of the archive file, owned by its reader chain.
class PackReader : public ByteReader {
 public:
  PackReader(const RandomAccessFile& f, uint64_t off, uint64_t len) : sec_(f, off, len) {}
  Result<size_t> read(uint8_t* buf, size_t n) override { return sec_.read(buf, n); }

 private:
  SectionReader sec_;
};

// liblzma's raw decoder over a filter chain.
class LzmaReader : public ByteReader {
 public:
  LzmaReader(std::unique_ptr<ByteReader> in, uint64_t size) : in_(std::move(in)), left_(size), buf_(kChunk) {}
  ~LzmaReader() override { lzma_end(&strm_); }
  bool init(const lzma_filter* filters) { return lzma_raw_decoder(&strm_, filters) == LZMA_OK; }

  Result<size_t> read(uint8_t* out, size_t n) override {
    if (left_ == 0 || n == 0) return size_t{0};
    if (n > left_) n = static_cast<size_t>(left_);
    strm_.next_out = out;
    strm_.avail_out = n;
    while (strm_.avail_out == n) {
      if (ended_) return Error::corrupt("数据提前结束");
      if (strm_.avail_in == 0 && !in_eof_) {
        auto r = in_->read(buf_.data(), buf_.size());
        if (!r) return std::move(r).error();
        if (*r == 0) in_eof_ = true;
        strm_.next_in = buf_.data();
        strm_.avail_in = *r;
      }
      lzma_ret ret = lzma_code(&strm_, in_eof_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
      } else if (ret != LZMA_OK) {
        if (ret == LZMA_MEM_ERROR) return Error::limit("解码内存不足");
        if (ret == LZMA_BUF_ERROR) return Error::corrupt("数据提前结束");
        return Error::corrupt("压缩数据错误");
      }
    }
    size_t got = n - strm_.avail_out;
    left_ -= got;
    return got;
  }

 private:
  std::unique_ptr<ByteReader> in_;
  uint64_t left_;
  std::vector<uint8_t> buf_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool in_eof_ = false, ended_ = false;
};

// liblzma runs its branch and delta filters only in front of LZMA or LZMA2, so a filter whose
// input is not LZMA data gets it wrapped into LZMA2 uncompressed chunks (a 3-byte header per
// 64 KiB; the LZMA2 decoder passes them straight through).
class Lzma2StoredWrapper : public ByteReader {
 public:
  explicit Lzma2StoredWrapper(std::unique_ptr<ByteReader> in) : in_(std::move(in)), data_(kChunk) {}
  Result<size_t> read(uint8_t* out, size_t n) override {
    if (n == 0 || done_) return size_t{0};
    if (hpos_ == hlen_ && dpos_ == dlen_) {
      size_t got = 0;
      while (got < data_.size()) {
        auto r = in_->read(data_.data() + got, data_.size() - got);
        if (!r) return std::move(r).error();
        if (*r == 0) break;
        got += *r;
      }
      dpos_ = 0;
      dlen_ = got;
      hpos_ = 0;
      if (got == 0) {
        header_[0] = 0x00;  // end of LZMA2 data
        hlen_ = 1;
        last_ = true;
      } else {
        header_[0] = first_ ? 0x01 : 0x02;
        header_[1] = uint8_t((got - 1) >> 8);
        header_[2] = uint8_t(got - 1);
        hlen_ = 3;
        first_ = false;
      }
    }
    if (hpos_ < hlen_) {
      size_t take = std::min(n, hlen_ - hpos_);
      std::memcpy(out, header_ + hpos_, take);
      hpos_ += take;
      if (last_ && hpos_ == hlen_) done_ = true;
      return take;
    }
    size_t take = std::min(n, dlen_ - dpos_);
    std::memcpy(out, data_.data() + dpos_, take);
    dpos_ += take;
    return take;
  }

 private:
  std::unique_ptr<ByteReader> in_;
  std::vector<uint8_t> data_;
  uint8_t header_[3] = {};
  size_t hpos_ = 0, hlen_ = 0, dpos_ = 0, dlen_ = 0;
  bool first_ = true, last_ = false, done_ = false;
};

using Inputs = std::vector<std::unique_ptr<ByteReader>>;

ReaderError unsupported(uint64_t id) { return ReaderError::of(K::unsupported_method, method_name(id)); }
ReaderError bad_props(uint64_t id) {
  return ReaderError::of(K::corrupt, "7z 头部损坏：" + method_name(id) + " 参数无效");
}

ReaderError too_big(const char* what, uint64_t need, uint64_t cap) {
  return ReaderError::of(K::memory_limit, std::string(what) + "需要 " + std::to_string((need + (1 << 20) - 1) >> 20) +
                                              " MiB，上限为 " + std::to_string(cap >> 20) + " MiB");
}

// A decoder needs no more history than the data it produces, so the dictionary shrinks to the
// output size before the cap is applied: small archives that claim huge dictionaries still open.
ReadResult<uint32_t> dict_for(uint64_t claimed, uint64_t out_size, uint64_t cap) {
  uint64_t d = std::max<uint64_t>(std::min(claimed, out_size), LZMA_DICT_SIZE_MIN);
  if (d > cap) return too_big("字典", d, cap);
  return static_cast<uint32_t>(d);
}

ReadResult<std::unique_ptr<ByteReader>> make_lzma(std::unique_ptr<ByteReader> in, lzma_filter* filters,
                                                   uint64_t size) {
  auto r = std::make_unique<LzmaReader>(std::move(in), size);
  if (!r->init(filters)) return ReaderError::of(K::unsupported_feature, "LZMA 参数");
  return std::unique_ptr<ByteReader>(std::move(r));
}

ReadResult<uint32_t> lzma2_dict(const std::vector<uint8_t>& props, uint64_t size, uint64_t cap) {
  if (props.size() < 1 || props[0] > 40) return bad_props(method::kLzma2);
  uint64_t claimed = props[0] == 40 ? 0xFFFFFFFFull : (uint64_t{2} | (props[0] & 1)) << (props[0] / 2 + 11);
  return dict_for(claimed, size, cap);
}

ReadResult<std::unique_ptr<ByteReader>> make_lzma2(std::unique_ptr<ByteReader> in, uint32_t dict, uint64_t size) {
  lzma_options_lzma opt{};
  opt.dict_size = dict;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  return make_lzma(std::move(in), f, size);
}

// A folder of LZMA2 alone, read straight from its pack stream, decodes its independent blocks on
// every core; nothing when it has no such blocks or there is one core.
std::unique_ptr<ByteReader> parallel_lzma2(const Folder& folder, const DecodeContext& ctx) {
  if (folder.coders.size() != 1 || folder.coders[0].method() != method::kLzma2 || folder.coders[0].num_in != 1 ||
      folder.packed_streams.size() != 1 || folder.unpack_sizes.size() != 1 || OrderedPool<int>::default_workers() < 2)
    return nullptr;
  const uint64_t ps = folder.first_pack_stream;
  if (ps >= ctx.pack_offsets.size() || ps >= ctx.pack_sizes.size()) return nullptr;
  const uint64_t size = folder.unpack_sizes[0];
  auto dict = lzma2_dict(folder.coders[0].props, size, ctx.memory_cap);
  if (!dict) return nullptr;
  auto blocks = lzma2_blocks(ctx.file, ctx.pack_offsets[ps], ctx.pack_sizes[ps], size);
  if (blocks.empty()) return nullptr;
  const RandomAccessFile& file = ctx.file;
  auto serial = [&file, dict = *dict](const Lzma2Block& rest) -> Result<std::unique_ptr<ByteReader>> {
    auto r = make_lzma2(std::make_unique<SectionReader>(file, rest.offset, rest.packed), dict, rest.unpacked);
    if (!r) return to_engine_error(r.error());
    return std::move(r).value();
  };
  return parallel_lzma2_reader(file, std::move(blocks), *dict, serial);
}

ReadResult<std::unique_ptr<ByteReader>> make_coder(const Coder& coder, Inputs inputs, uint64_t size,
                                                   const DecodeContext& ctx) {
  uint64_t id = coder.method();
  const auto& p = coder.props;
  auto single = [&]() { return std::move(inputs[0]); };
  if (coder.num_in != (id == method::kBcj2 ? 4u : 1u)) return unsupported(id);
  switch (id) {
    case method::kCopy: return std::unique_ptr<ByteReader>(single());
    case method::kLzma: {
      if (p.size() < 5 || p[0] >= 9 * 5 * 5) return bad_props(id);
      lzma_options_lzma opt{};
      auto dict = dict_for(le32(p.data() + 1), size, ctx.memory_cap);
      if (!dict) return dict.error();
      opt.dict_size = *dict;
      opt.lc = p[0] % 9;
      opt.lp = (p[0] / 9) % 5;
      opt.pb = p[0] / 45;
      if (opt.lc + opt.lp > LZMA_LCLP_MAX) return ReaderError::of(K::unsupported_feature, "LZMA lc+lp > 4");
      opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      opt.ext_size_low = static_cast<uint32_t>(size);
      opt.ext_size_high = static_cast<uint32_t>(size >> 32);
      lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
      return make_lzma(single(), f, size);
    }
    case method::kLzma2: {
      auto dict = lzma2_dict(p, size, ctx.memory_cap);
      if (!dict) return dict.error();
      return make_lzma2(single(), *dict, size);
    }
    case method::kX86: case method::kPpc: case method::kIa64: case method::kArm:
    case method::kArmt: case method::kSparc: case method::kArm64: case method::kDelta: {
      lzma_options_bcj bcj{};
      lzma_options_delta delta{};
      lzma_filter f[3] = {{0, nullptr}, {LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
      if (id == method::kDelta) {
        if (p.size() != 1) return bad_props(id);
        delta.type = LZMA_DELTA_TYPE_BYTE;
        delta.dist = p[0] + 1u;
        f[0] = {LZMA_FILTER_DELTA, &delta};
      } else {
        lzma_vli fid = id == method::kX86 ? LZMA_FILTER_X86 : id == method::kPpc ? LZMA_FILTER_POWERPC
                     : id == method::kIa64 ? LZMA_FILTER_IA64 : id == method::kArm ? LZMA_FILTER_ARM
                     : id == method::kArmt ? LZMA_FILTER_ARMTHUMB : id == method::kSparc ? LZMA_FILTER_SPARC
                     : LZMA_FILTER_ARM64;
        if (p.size() == 4) bcj.start_offset = le32(p.data());
        else if (!p.empty()) return bad_props(id);
        f[0] = {fid, p.empty() ? nullptr : &bcj};
      }
      lzma_options_lzma stored{};
      stored.dict_size = LZMA_DICT_SIZE_MIN;
      f[1].options = &stored;
      return make_lzma(std::make_unique<Lzma2StoredWrapper>(single()), f, size);
    }
    case method::kBcj2:
      return codecs::bcj2_reader(std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]),
                                 std::move(inputs[3]), size);
    case method::kPpmd: {
      if (p.size() != 5) return bad_props(id);
      auto r = codecs::ppmd7_reader(single(), p[0], le32(p.data() + 1), size, ctx.memory_cap);
      if (!r) return from_engine_error(r.error(), false);
      return std::move(r).value();
    }
    case method::kDeflate:
      return codecs::inflate_reader(single());
    case method::kDeflate64: return codecs::deflate64_reader(single(), size);
    case method::kBzip2:
      return codecs::bzip2_reader(single());
    // The three codecs of 7-Zip's extended builds; their properties (version and level) do not
    // matter for decoding.
    case method::kZstd:
      return codecs::zstd_reader(single());
    case method::kBrotli:
      return codecs::brotli_reader(single());
    case method::kLz4:
      return codecs::lz4_reader(single());
    case method::kRiscv: {
      // liblzma 5.4 has no RISC-V filter; ours runs on the stream itself.
      uint32_t start = 0;
      if (p.size() == 4) start = le32(p.data());
      else if (!p.empty()) return bad_props(id);
      return codecs::riscv_reader(single(), start);
    }
    case method::kAes: {
      if (!ctx.password) return ReaderError::of(K::password_required);
      AesParams params;
      if (!parse_aes_props(p, params)) return bad_props(id);
      if (params.cycles_power > 24 && params.cycles_power != 0x3F)
        return ReaderError::of(K::unsupported_feature, "AES 密钥迭代次数过大");
      auto key = derive_key(*ctx.password, params);
      return aes_decrypt_reader(single(), key, params.iv, size);
    }
    default: return unsupported(id);
  }
}

// Builds coder outputs on demand, following bind pairs back to pack streams. Each output and
// each pack stream may be used once, which also rules out loops in a hostile graph.
class GraphBuilder {
 public:
  GraphBuilder(const Folder& f, const DecodeContext& ctx)
      : f_(f), ctx_(ctx), used_out_(f.total_out(), false), used_pack_(f.packed_streams.size(), false) {}

  ReadResult<std::unique_ptr<ByteReader>> build(uint64_t out_index) {
    if (out_index >= used_out_.size() || used_out_[out_index]) return bad("绑定关系成环");
    used_out_[out_index] = true;
    uint64_t out_start = 0, in_start = 0;
    size_t ci = 0;
    for (; ci < f_.coders.size(); ci++) {
      if (out_index < out_start + f_.coders[ci].num_out) break;
      out_start += f_.coders[ci].num_out;
      in_start += f_.coders[ci].num_in;
    }
    const Coder& coder = f_.coders[ci];
    if (coder.num_out != 1) return ReaderError::of(K::unsupported_feature, "多输出编码器");
    Inputs inputs;
    for (uint32_t j = 0; j < coder.num_in; j++) {
      uint64_t in = in_start + j;
      const BindPair* bp = nullptr;
      for (auto& b : f_.bind_pairs)
        if (b.in_index == in) bp = &b;
      if (bp) {
        auto r = build(bp->out_index);
        if (!r) return r;
        inputs.push_back(std::move(*r));
        continue;
      }
      size_t k = 0;
      while (k < f_.packed_streams.size() && f_.packed_streams[k] != in) k++;
      if (k == f_.packed_streams.size() || used_pack_[k]) return bad("数据流未绑定");
      used_pack_[k] = true;
      uint64_t ps = f_.first_pack_stream + k;
      if (ps >= ctx_.pack_offsets.size()) return bad("数据流索引");
      uint64_t off = ctx_.pack_offsets[ps], len = ctx_.pack_sizes[ps];
      if (off > ctx_.file.size() || len > ctx_.file.size() - off) return bad("数据被截断");
      inputs.push_back(std::make_unique<PackReader>(ctx_.file, off, len));
    }
    uint64_t size = f_.unpack_sizes[out_index];
    auto coder_out = make_coder(coder, std::move(inputs), size, ctx_);
    if (!coder_out) return coder_out;
    return std::unique_ptr<ByteReader>(std::make_unique<ExactReader>(std::move(*coder_out), size));
  }

 private:
  static ReaderError bad(const char* what) { return ReaderError::of(K::corrupt, std::string("7z 头部损坏：") + what); }
  const Folder& f_;
  const DecodeContext& ctx_;
  std::vector<bool> used_out_, used_pack_;
};

}  // namespace

ReadResult<std::unique_ptr<ByteReader>> open_folder(const Folder& folder, const DecodeContext& ctx) {
  auto main = folder.main_out();
  if (!main || folder.unpack_sizes.size() != folder.total_out())
    return ReaderError::of(K::corrupt, "7z 头部损坏：无主输出流");
  if (auto blocks = parallel_lzma2(folder, ctx)) return blocks;
  GraphBuilder g(folder, ctx);
  return g.build(*main);
}

}  // namespace vellox::sevenz
