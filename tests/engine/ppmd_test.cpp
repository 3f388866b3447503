// PPMd variant H: 7-Zip's PPMd archives decode across orders and model sizes (small models
// restart many times, which must happen exactly when the encoder's did), and the RAR 3.x
// carry-less range decoder recovers what a reference encoder of that scheme wrote.
#include <gtest/gtest.h>

#include <random>

#include "codecs/ppmd7.h"
#include "codecs/ppmd_range.h"
#include "engine.h"
#include "sevenz_test_util.h"

using namespace vellox;
using namespace sztest;

TEST(Ppmd7, SevenZipArchivesDecodeAcrossOrdersAndModelSizes) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz missing";
  Scratch s;
  // Text with structure plus a stretch of noise, so the model both learns and fills up.
  std::string data = text_data(1500000, 31) + noise(200000, 32) + text_data(600000, 33);
  write_file(s / "in/data.txt", data);
  int n = 0;
  for (const char* params : {"o=2:mem=1m", "o=6:mem=2m", "o=16:mem=1m", "o=32:mem=4m", "o=8:mem=64m"}) {
    SCOPED_TRACE(params);
    fs::path archive = s / ("ppmd" + std::to_string(n++) + ".7z");
    ASSERT_EQ(run("cd " + shell_quote((s / "in").string()) + " && 7zz a -bd -m0=PPMd:" + params + " " +
                  shell_quote(archive.string()) + " data.txt"),
              0);
    ExtractOptions x;
    x.dest = (s / "out").string();
    x.overwrite = OverwritePolicy::overwrite;
    CancelFlag cancel{false};
    auto done = vellox::extract(archive, x, cancel, {});
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_TRUE(read_file(s / "out/data.txt") == data);
  }
}

namespace {

// The carry-less range encoder RAR 3.x pairs with its PPMd decoder (the reference scheme).
class CarrylessEncoder {
 public:
  void encode(uint32_t start, uint32_t size, uint32_t total) {
    range_ /= total;
    low_ += start * range_;
    range_ *= size;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        range_ = (0u - low_) & (kBot - 1);
      }
      out.push_back(static_cast<char>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void flush() {
    for (int i = 0; i < 4; i++) {
      out.push_back(static_cast<char>(low_ >> 24));
      low_ <<= 8;
    }
  }
  std::string out;

 private:
  static constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
  uint32_t low_ = 0, range_ = 0xFFFFFFFF;
};

}  // namespace

TEST(Ppmd7, Rar3RangeDecoderRecoversEncodedIntervals) {
  struct Step {
    uint32_t start, size, total;
  };
  std::mt19937 rng(7);
  std::vector<Step> steps;
  for (int i = 0; i < 20000; i++) {
    // Totals as PPMd makes them: small frequency sums and the binary contexts' 1 << 14.
    uint32_t total = i % 5 == 0 ? (1u << 14) : 1 + rng() % 4000;
    uint32_t start = rng() % total;
    uint32_t size = 1 + rng() % (total - start);
    steps.push_back({start, size, total});
  }
  CarrylessEncoder enc;
  for (const auto& s : steps) enc.encode(s.start, s.size, s.total);
  enc.flush();

  MemoryReader in(enc.out);
  codecs::RangeInput input(in);
  codecs::Rar3RangeDecoder dec(input);
  dec.init();
  for (size_t i = 0; i < steps.size(); i++) {
    const auto& s = steps[i];
    uint32_t count = dec.threshold(s.total);
    ASSERT_GE(count, s.start) << i;
    ASSERT_LT(count, s.start + s.size) << i;
    dec.decode(s.start, s.size);
  }
  EXPECT_FALSE(input.overrun());
}
