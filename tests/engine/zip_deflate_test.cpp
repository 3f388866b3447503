// The Deflate encoder behind ZIP creation: whole small inputs, streamed large ones, and large
// inputs that mix incompressible and compressible stretches, all decoded back by zlib.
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

std::string inflate_raw(const std::string& packed, size_t expected) {
  std::string out(expected + 1, '\0');
  z_stream s{};
  inflateInit2(&s, -15);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  s.avail_in = static_cast<uInt>(packed.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&s, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);  // nothing after the final block
  out.resize(out.size() - s.avail_out);
  inflateEnd(&s);
  return out;
}

std::string deflate_all(const std::string& input, int level, size_t piece) {
  StringSink sink;
  codecs::DeflateWriter w(sink, level, input.size());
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
  };
  std::string mixed;  // past the whole-input limit: streamed, stored and compressed segments alternate
  while (mixed.size() < codecs::DeflateWriter::kWholeLimit + 5 * codecs::DeflateWriter::kSegment + 777)
    mixed += zipfix::sample(3 << 20, static_cast<unsigned>(mixed.size()), (mixed.size() / (3 << 20)) % 2 == 0);
  std::vector<Case> cases = {
      {"empty", ""},
      {"one byte", "x"},
      {"text", zipfix::sample(200000, 1)},
      {"random", zipfix::sample(200000, 2, false)},
      {"mixed large", mixed},
  };
  for (const auto& c : cases) {
    for (int level : {1, 5, 9}) {
      SCOPED_TRACE(c.label + " level " + std::to_string(level));
      std::string packed = deflate_all(c.input, level, 65536);
      EXPECT_TRUE(inflate_raw(packed, c.input.size()) == c.input);
      if (c.label == "mixed large") {
        // Incompressible halves are stored, compressible ones still shrink.
        EXPECT_LT(packed.size(), c.input.size() * 9 / 10);
        break;  // one level is enough for the large input
      }
    }
  }
}
