// The Deflate encoder behind ZIP and tar.gz creation: whole small inputs, streamed large ones,
// incompressible inputs of every size, and inputs that mix incompressible and compressible
// stretches, raw and gzip-framed, all decoded back by zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/deflate.h"
#include "util.h"
#include "zip_fixtures.h"

using namespace vellox;

namespace {

struct StringSink : ByteWriter {
  std::string data;
  Status write(const uint8_t* p, size_t n) override {
    data.append(reinterpret_cast<const char*>(p), n);
    return {};
  }
};

using Framing = codecs::DeflateWriter::Framing;

std::string inflate_all(const std::string& packed, size_t expected, Framing framing) {
  std::string out(expected + 1, '\0');
  z_stream s{};
  inflateInit2(&s, framing == Framing::gzip ? 15 + 16 : -15);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  s.avail_in = static_cast<uInt>(packed.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&s, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);  // nothing after the final block (and the gzip trailer checked)
  out.resize(out.size() - s.avail_out);
  inflateEnd(&s);
  return out;
}

std::string deflate_all(const std::string& input, int level, size_t piece, Framing framing) {
  StringSink sink;
  codecs::DeflateWriter w(sink, level, input.size(), framing);
  for (size_t at = 0; at < input.size(); at += piece) {
    auto s = w.write(reinterpret_cast<const uint8_t*>(input.data()) + at, std::min(piece, input.size() - at));
    EXPECT_TRUE(s);
  }
  EXPECT_TRUE(w.finish());
  return sink.data;
}

}  // namespace

TEST(ZipDeflate, RoundTripsEveryShape) {
  struct Case {
    std::string label;
    std::string input;
    bool random;  // incompressible: must come out stored, barely larger than the input
  };
  constexpr size_t kSeg = codecs::DeflateWriter::kSegment;
  std::string mixed;  // past the whole-input limit: streamed, stored and compressed segments alternate
  while (mixed.size() < codecs::DeflateWriter::kWholeLimit + 5 * (1 << 20) + 777)
    mixed += zipfix::sample(3 << 20, static_cast<unsigned>(mixed.size()), (mixed.size() / (3 << 20)) % 2 == 0);
  // Below the whole-input limit: random first, then text, in stretches that are not segment-aligned.
  std::string mid = zipfix::sample(3 * kSeg + 100, 7, false) + zipfix::sample(20 * kSeg, 8);
  std::vector<Case> cases = {
      {"empty", "", false},
      {"one byte", "x", false},
      {"text", zipfix::sample(200000, 1), false},
      {"random small", zipfix::sample(20000, 2, false), true},
      {"random", zipfix::sample(200000, 2, false), true},
      {"random mid-sized", zipfix::sample(3 << 20, 3, false), true},
      {"random then text", mid, false},
      {"mixed large", mixed, false},
  };
  for (Framing framing : {Framing::raw, Framing::gzip}) {
    for (const auto& c : cases) {
      for (int level : {1, 5, 9}) {
        SCOPED_TRACE(c.label + " level " + std::to_string(level) + (framing == Framing::gzip ? " gzip" : " raw"));
        std::string packed = deflate_all(c.input, level, 65536 - 13, framing);
        EXPECT_TRUE(inflate_all(packed, c.input.size(), framing) == c.input);
        if (c.random) EXPECT_LT(packed.size(), c.input.size() + c.input.size() / 500 + 64);
        if (c.label == "random then text") EXPECT_LT(packed.size(), c.input.size() * 2 / 3);
        if (c.label == "mixed large") {
          // Incompressible halves are stored, compressible ones still shrink.
          EXPECT_LT(packed.size(), c.input.size() * 9 / 10);
          break;  // one level is enough for the large input
        }
      }
    }
  }
}

TEST(ZipDeflate, GzipLevelZeroStoresEverything) {
  std::string text = zipfix::sample(300000, 4);
  std::string packed = deflate_all(text, 0, 65536, Framing::gzip);
  EXPECT_TRUE(inflate_all(packed, text.size(), Framing::gzip) == text);
  EXPECT_GT(packed.size(), text.size());
}
