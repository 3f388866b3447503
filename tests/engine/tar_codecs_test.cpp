// The stream decoders: round trips against the reference encoders, every member/stream/frame of
// concatenated files, and damaged or cut input ending in an error rather than short output.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/bzip2.h"
#include "codecs/gzip.h"
#include "codecs/inflate.h"
#include "codecs/xz.h"
#include "codecs/zstd.h"

using namespace vellox;
using Bytes = std::vector<uint8_t>;

namespace {

// Delivers a buffer in reads of at most `step` bytes, to cross every chunk boundary a decoder has.
class MemoryReader : public ByteReader {
 public:
  MemoryReader(const Bytes& data, size_t step = SIZE_MAX) : data_(data), step_(step) {}
  Result<size_t> read(uint8_t* buf, size_t n) override {
    n = std::min({n, step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  const Bytes& data_;
  size_t step_;
  size_t pos_ = 0;
};

Bytes sample(size_t size, unsigned seed) {
  // Half text-like (compressible), half random: exercises long matches and stored blocks alike.
  std::mt19937 rng(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i)
    out[i] = i < size / 2 ? static_cast<uint8_t>("vellox archive "[(i * 7 + i / 97) % 15]) : static_cast<uint8_t>(rng());
  return out;
}

Bytes zlib_encode(const Bytes& in, int window_bits, gz_header* header = nullptr) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  if (header) deflateSetHeader(&z, header);
  Bytes out(deflateBound(&z, in.size()) + 1024);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
Bytes deflate_raw(const Bytes& in) { return zlib_encode(in, -15); }
Bytes gzip_encode(const Bytes& in) { return zlib_encode(in, 31); }

Bytes bzip2_encode(const Bytes& in) {
  Bytes out(in.size() + in.size() / 100 + 1024);
  unsigned len = static_cast<unsigned>(out.size());
  char none = 0;  // libbz2 refuses a null source even when it is empty
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                     in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                     static_cast<unsigned>(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(len);
  return out;
}

Bytes xz_encode(const Bytes& in) {
  Bytes out(lzma_stream_buffer_bound(in.size()));
  size_t pos = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

Bytes lzma_alone_encode(const Bytes& in) {
  lzma_options_lzma opts{};
  lzma_lzma_preset(&opts, 6);
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&strm, &opts), LZMA_OK);
  Bytes out(in.size() + in.size() / 2 + 1024);
  strm.next_in = in.data();
  strm.avail_in = in.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(strm.total_out);
  lzma_end(&strm);
  return out;
}

Bytes zstd_encode(const Bytes& in) {
  Bytes out(ZSTD_compressBound(in.size()));
  // With the content checksum, as the zstd tool writes by default.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  size_t len = ZSTD_compress2(cctx, out.data(), out.size(), in.data(), in.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(len));
  out.resize(len);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using MakeReader = std::function<std::unique_ptr<ByteReader>(std::unique_ptr<ByteReader>)>;

// Reads to the end in odd-sized requests; the error, if any, stops the read.
Result<Bytes> decode_all(const MakeReader& make, const Bytes& compressed, size_t step = SIZE_MAX) {
  auto reader = make(std::make_unique<MemoryReader>(compressed, step));
  Bytes out;
  uint8_t buf[70001];
  for (size_t want = 1;; want = want * 3 % sizeof buf + 1) {
    auto got = reader->read(buf, want);
    if (!got) return std::move(got).error();
    if (*got == 0) return out;
    out.insert(out.end(), buf, buf + *got);
  }
}

struct Codec {
  const char* name;
  MakeReader make;
  Bytes (*encode)(const Bytes&);
};

const Codec kCodecs[] = {
    {"deflate", codecs::inflate_reader, deflate_raw},
    {"gzip", codecs::gzip_reader, gzip_encode},
    {"bzip2", codecs::bzip2_reader, bzip2_encode},
    {"xz", codecs::xz_reader, xz_encode},
    {"zstd", codecs::zstd_reader, zstd_encode},
    {"lzma-alone", codecs::lzma_alone_reader, lzma_alone_encode},
};

}  // namespace

TEST(StreamCodecs, RoundTripWhateverTheSourceChunking) {
  const Bytes data = sample(300000, 1);
  for (const auto& c : kCodecs) {
    SCOPED_TRACE(c.name);
    Bytes packed = c.encode(data);
    for (size_t step : {SIZE_MAX, size_t{1000}, size_t{7}}) {
      auto out = decode_all(c.make, packed, step);
      ASSERT_TRUE(out.ok()) << out.error().display();
      EXPECT_EQ(*out, data);
    }
    auto empty = decode_all(c.make, c.encode(Bytes{}));
    ASSERT_TRUE(empty.ok()) << empty.error().display();
    EXPECT_TRUE(empty->empty());
  }
}

TEST(StreamCodecs, ConcatenatedFilesDecodeWhole) {
  const Bytes a = sample(100000, 2), b = sample(50000, 3);
  const Bytes whole = concat({a, b, a});
  for (const auto& c : kCodecs) {
    if (std::string(c.name) == "deflate" || std::string(c.name) == "lzma-alone") continue;  // no members
    SCOPED_TRACE(c.name);
    auto out = decode_all(c.make, concat({c.encode(a), c.encode(b), c.encode(Bytes{}), c.encode(a)}), 4099);
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_EQ(*out, concat({a, b, a}));
  }
}

TEST(StreamCodecs, CutOrDamagedInputIsAnErrorNotShortOutput) {
  const Bytes data = sample(200000, 4);
  for (const auto& c : kCodecs) {
    SCOPED_TRACE(c.name);
    const Bytes packed = c.encode(data);
    for (size_t keep : {size_t{0}, size_t{1}, size_t{5}, packed.size() / 2, packed.size() - 1}) {
      SCOPED_TRACE(keep);
      if (std::string(c.name) == "deflate" && keep == 0) continue;
      auto out = decode_all(c.make, Bytes(packed.begin(), packed.begin() + static_cast<long>(keep)));
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().kind(), Error::Kind::corrupt) << out.error().display();
    }
    // A flipped byte in the body either fails to decode or fails the stream's check.
    Bytes damaged = packed;
    damaged[damaged.size() / 3] ^= 0x55;
    damaged[damaged.size() / 3 + 1] ^= 0xAA;
    auto out = decode_all(c.make, damaged);
    if (std::string(c.name) == "deflate") {
      if (out.ok()) {
        EXPECT_NE(*out, data);  // raw Deflate carries no check
      }
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().kind(), Error::Kind::corrupt) << out.error().display();
    }
  }
}

TEST(StreamCodecs, NotThatFormatAtAllIsCorrupt) {
  const Bytes text(1000, 'x');
  for (const auto& c : kCodecs) {
    if (std::string(c.name) == "deflate") continue;
    SCOPED_TRACE(c.name);
    auto out = decode_all(c.make, text);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), Error::Kind::corrupt);
  }
}

TEST(Gzip, HeaderFieldsAreSkippedAndTheHeaderCrcChecked) {
  const Bytes data = sample(5000, 5);
  std::string name = "report.pdf", comment = "made by a test";
  Bytes extra(300, 0xAB);
  gz_header h{};
  h.name = reinterpret_cast<Bytef*>(name.data());
  h.comment = reinterpret_cast<Bytef*>(comment.data());
  h.extra = extra.data();
  h.extra_len = static_cast<uInt>(extra.size());
  h.hcrc = 1;
  Bytes packed = zlib_encode(data, 31, &h);
  auto out = decode_all(codecs::gzip_reader, packed, 3);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(*out, data);

  Bytes bad_name = packed;
  bad_name[12 + 300] ^= 1;  // first byte of the name: the header CRC no longer matches
  auto refused = decode_all(codecs::gzip_reader, bad_name);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "gzip header CRC mismatch");
}

TEST(Gzip, TrailerMismatchAndTrailingBytes) {
  const Bytes data = sample(5000, 6);
  const auto gz = codecs::gzip_reader;
  Bytes packed = gzip_encode(data);
  Bytes bad_size = packed;
  bad_size[bad_size.size() - 1] ^= 1;  // ISIZE
  auto out = decode_all(gz, bad_size);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), Error::Kind::corrupt);

  // Zero padding and junk after a complete member end the stream, as gzip(1) treats them.
  for (const Bytes& tail : {Bytes(1024, 0), Bytes{'j', 'u', 'n', 'k'}}) {
    auto padded = decode_all(gz, concat({packed, tail}));
    ASSERT_TRUE(padded.ok()) << padded.error().display();
    EXPECT_EQ(*padded, data);
  }
  // A second member that starts but is cut is damage, not the end.
  auto cut = decode_all(gz, concat({packed, Bytes(packed.begin(), packed.begin() + 20)}));
  ASSERT_FALSE(cut.ok());
}

// What a Zstandard decoder holds is read from the frame header: the window, no more than the
// content when the frame states it, and the most a frame may ask for when nothing can be read.
TEST(Zstd, WindowOfTheFirstFrame) {
  const std::string in(5000, 'z');
  struct Case {
    int window_log;
    bool content_size;
    uint64_t expected;
  } cases[] = {{27, false, uint64_t{1} << 27}, {27, true, 5000}, {20, false, uint64_t{1} << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_log);
    std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, c.window_log);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, c.content_size ? 1 : 0);
    // Streamed, so the frame does not shrink its window to the input it saw whole.
    ZSTD_inBuffer src{in.data(), in.size(), 0};
    ZSTD_outBuffer dst{out.data(), out.size(), 0};
    if (c.content_size) ZSTD_CCtx_setPledgedSrcSize(cctx, in.size());
    ZSTD_compressStream2(cctx, &dst, &src, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    size_t left = ZSTD_compressStream2(cctx, &dst, &none, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    ASSERT_EQ(left, 0u);
    EXPECT_EQ(vellox::codecs::zstd_window_of(out.data(), dst.pos), c.expected);
  }
  EXPECT_EQ(vellox::codecs::zstd_window_of(nullptr, 0), uint64_t{1} << vellox::codecs::kZstdWindowLogMax);
}

TEST(LzmaAlone, TheDictionaryIsCutToTheDeclaredSizeThenCapped) {
  const Bytes data = sample(5000, 7);
  const auto alone = codecs::lzma_alone_reader;
  Bytes packed = lzma_alone_encode(data);  // size unknown, an end marker
  auto set_le = [&](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) packed[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  set_le(1, 0xFFFFFFFF, 4);  // a 4 GiB dictionary
  auto refused = decode_all(alone, packed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::limit);
  EXPECT_EQ(refused.error().text(), "字典需要 4096 MiB，上限为 2048 MiB");

  set_le(5, data.size(), 8);  // a declared size makes the claim harmless
  auto out = decode_all(alone, packed);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(*out, data);
}
