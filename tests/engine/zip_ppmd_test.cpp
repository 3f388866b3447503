// ZIP method 98 (PPMd variant I): archives 7-Zip writes across orders, model sizes and both
// restore methods (small models fill up many times, and what happens then must match the
// encoder exactly), under both ZIP ciphers, the wild samples, and damaged streams, which must
// fail as damage without crashing or hanging.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codecs/ppmd8.h"
#include "formats/zip/struct.h"
#include "formats/zip/engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

const fs::path kWild = fs::path(VX_SOURCE_DIR) / "tests/corpus/wild";
constexpr uint16_t kPpmd = 98;

// Text the model learns, a stretch of noise, and more text: several megabytes, so a 1 MiB model
// fills up and restores itself many times.
const std::string& mixed_data() {
  static const std::string data = sample(1200000, 7) + sample(300000, 8, false) + sample(900000, 9);
  return data;
}

ExtractOptions to(const fs::path& dest, std::optional<std::string> password = std::nullopt) {
  ExtractOptions o;
  o.dest = dest.string();
  o.password = std::move(password);
  return o;
}

// The method-98 stream of an archive's first entry (7zz writes sizes in the local header).
std::string first_packed_stream(const std::string& zip) {
  uint32_t packed = vellox::zip::get32(reinterpret_cast<const uint8_t*>(zip.data()) + 18);
  size_t start = 30 + vellox::zip::get16(reinterpret_cast<const uint8_t*>(zip.data()) + 26) +
                 vellox::zip::get16(reinterpret_cast<const uint8_t*>(zip.data()) + 28);
  return zip.substr(start, packed);
}

}  // namespace

TEST(ZipPpmd, SevenZipArchivesAcrossOrdersSizesRestoreMethodsAndCiphers) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  write_file(dir / "in/data.bin", mixed_data());
  write_file(dir / "in/small.txt", "a short text\n");
  struct Case {
    const char* options;
    std::optional<std::string> password;
  };
  // -ma is the restore method: 0 restarts a full model, 1 cuts it down.
  const Case cases[] = {
      {"-mo=2 -mmem=1m -ma=0", {}},         {"-mo=6 -mmem=16m -ma=0", {}},
      {"-mo=16 -mmem=1m -ma=0", {}},        {"-mo=16 -mmem=1m -ma=1", {}},
      {"-mo=4 -mmem=2m -ma=1", {}},         {"-mo=8 -mmem=255m -ma=1", {}},
      {"-mo=8 -mmem=1m -ma=1 -pPASS", "PASS"}, {"-mo=6 -mmem=4m -mem=AES256 -pPASS", "PASS"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    fs::path archive = dir / ("p" + std::to_string(n++) + ".zip");
    ASSERT_EQ(run("cd " + quote(dir / "in") + " && 7zz a -bd -tzip -mm=PPMd " + c.options + " " + quote(archive) +
                  " data.bin small.txt >/dev/null"),
              0);
    ASSERT_EQ(vellox::zip::get16(reinterpret_cast<const uint8_t*>(read_file(archive).data()) + 8),
              c.password && std::string(c.options).find("AES") != std::string::npos ? vellox::zip::method::aes : kPpmd);
    fs::path out = dir / ("out" + std::to_string(n));
    CancelFlag cancel{false};
    auto done = zip_engine::extract(archive, to(out, c.password), cancel, {});
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_TRUE(read_file(out / "data.bin") == mixed_data());
    EXPECT_EQ(read_file(out / "small.txt"), "a short text\n");
  }
}

TEST(ZipPpmd, WildSamplesGiveTheOriginalFiles) {
  for (const char* sample : {"Zip.ppmd.zip", "Zip.ppmd.dd.zip"}) {
    SCOPED_TRACE(sample);
    TempDir dir;
    CancelFlag cancel{false};
    auto done = zip_engine::extract(kWild / sample, to(dir / "out"), cancel, {});
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(done->files, 3u);
    for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      std::string ext = e.path().extension().string().substr(1);
      std::string got = read_file(e.path());
      fs::path original = kWild / "original" / ext / name;
      if (ext == "txt") {
        // The one text file: its name is in a DOS code page, its lines end in CRLF (LF in original/).
        original = kWild / "original" / "тест.txt";
        std::erase(got, '\r');
      }
      ASSERT_TRUE(fs::exists(original)) << name;
      EXPECT_TRUE(got == read_file(original)) << name;
    }
  }
}

TEST(ZipPpmd, DamagedStreamsFailAsDamage) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  const std::string data = sample(150000, 21) + sample(20000, 22, false) + sample(150000, 23);
  write_file(dir / "in/d.bin", data);
  ASSERT_EQ(run("cd " + quote(dir / "in") + " && 7zz a -bd -tzip -mm=PPMd -mo=6 -mmem=1m -ma=1 " +
                quote(dir / "p.zip") + " d.bin >/dev/null"),
            0);
  const std::string packed = first_packed_stream(read_file(dir / "p.zip"));
  ASSERT_GT(packed.size(), 1000u);

  std::vector<std::pair<std::string, std::string>> streams = {
      {"empty stream", ""},
      {"parameters only", packed.substr(0, 2)},
      {"cut short", packed.substr(0, 12)},
      {"cut in half", packed.substr(0, packed.size() / 2)},
      {"order 1", std::string("\x00\x00", 2) + packed.substr(2)},
      {"restore method 2", packed.substr(0, 1) + static_cast<char>((packed[1] & 0x0F) | 0x20) + packed.substr(2)},
  };
  std::mt19937 rng(5);
  for (int i = 0; i < 24; i++) {
    std::string bad = packed;
    size_t at = 2 + rng() % (packed.size() - 40);
    for (int k = 0; k < 1 + i % 4; k++) bad[at + k] = static_cast<char>(bad[at + k] ^ (1 + rng() % 255));
    streams.push_back({"mutated at " + std::to_string(at), bad});
  }
  for (const auto& [what, stream] : streams) {
    SCOPED_TRACE(what);
    write_file(dir / "bad.zip", build_zip({{.name = "d.bin", .data = data, .method = kPpmd, .packed = stream}}));
    auto tested = zip_engine::test(dir / "bad.zip", {});
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().kind(), Error::Kind::corrupt) << tested.error().display();
  }
}

TEST(ZipPpmd, EmptyEntriesAndModelLimits) {
  TempDir dir;
  // An empty entry needs no stream at all, not even the parameters.
  for (std::string packed : {std::string(), std::string("\x57\x10", 2)}) {
    write_file(dir / "e.zip", build_zip({{.name = "e", .data = "", .method = kPpmd, .packed = packed}}));
    auto tested = zip_engine::test(dir / "e.zip", {});
    ASSERT_TRUE(tested) << tested.error().display();
    EXPECT_EQ(tested->files, 1u);
  }
  // A model larger than the caller allows is refused before anything is allocated.
  uint8_t buf[10];
  auto src = std::make_unique<MemoryReader>(std::string("\x17\x00", 2) + std::string(16, '\0'));  // order 8, 2 MiB
  auto reader = codecs::ppmd8_zip_reader(std::move(src), sizeof buf, 1u << 20);
  auto got = reader->read(buf, sizeof buf);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Error::Kind::limit);
  EXPECT_NE(got.error().display().find("2 MiB"), std::string::npos) << got.error().display();
}
