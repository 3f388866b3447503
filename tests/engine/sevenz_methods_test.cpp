// 7z methods of newer and extended 7-Zip builds: the RISC-V filter, Zstandard, LZ4 and Brotli,
// and a split archive of the older format version 0.3 opened through its first part.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <lz4frame.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "codecs/brotli.h"
#include "codecs/lz4.h"
#include "engine.h"
#include "support/scratch.h"

using namespace vellox;
namespace fs = std::filesystem;

namespace {

// Sample archives, and the originals they were made from, under the source tree.
const fs::path kWild = fs::path(VX_SOURCE_DIR) / "tests/corpus/wild";
// Never set; passed to every extract call.
CancelFlag no_cancel{false};

// Reads a whole file as bytes, for comparison with an extracted copy.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads until a read returns 0 bytes, which ends the stream. The first error is passed on as the
// result.
Result<std::string> drain(ByteReader& r) {
  std::string out;
  std::vector<uint8_t> buf(1000);  // small reads cross every frame boundary somewhere
  for (;;) {
    auto got = r.read(buf.data(), buf.size());
    if (!got) return std::move(got).error();
    if (*got == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *got);
  }
}

std::string sample_text(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7 + seed) + " of a sample text\n";
  s.resize(n);
  return s;
}

// One LZ4 frame with default preferences. The buffer is sized to the worst-case bound, then cut
// down to the bytes actually written.
std::string lz4_frame(const std::string& data) {
  std::string out(LZ4F_compressFrameBound(data.size(), nullptr), '\0');
  size_t n = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), nullptr);
  out.resize(n);
  return out;
}

// A single Brotli stream at quality 5 with a 22-bit window; n goes in as the buffer size and comes
// back as the bytes written.
std::string brotli_stream(const std::string& data) {
  size_t n = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(), reinterpret_cast<const uint8_t*>(data.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Appends v little-endian: for example, 4 becomes the bytes 04 00 00 00.
void put32(std::string& s, uint32_t v) {
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}

}  // namespace

// Each sample must test as three files and extract the two files compared below byte for byte with
// the originals.
TEST(SevenZipMethods, RiscvZstdAndFilterChainsGiveTheOriginalFiles) {
  for (const char* sample : {"7Zip.RISCV.7z", "7Zip.Filters.7z", "7Zip.ZSTD.7z"}) {
    SCOPED_TRACE(sample);
    auto tested = vellox::test(kWild / sample, {});
    ASSERT_TRUE(tested) << tested.error().display();
    EXPECT_EQ(tested->files, 3u);
    vellox::testing::Scratch dir;
    ExtractOptions o;
    o.dest = (dir / "out").string();
    auto done = vellox::extract(kWild / sample, o, no_cancel, {});
    ASSERT_TRUE(done) << done.error().display();
    for (const char* name : {"exe/test.exe", "jpg/test.jpg"})
      EXPECT_EQ(slurp(dir / "out" / name), slurp(kWild / "original" / name)) << name;
  }
}

// The seven parts are copied on their own into a scratch folder, and the set is opened by naming
// only its first part.
TEST(SevenZipMethods, SplitArchiveOfFormatVersion03OpensThroughItsFirstPart) {
  vellox::testing::Scratch dir;
  for (int k = 1; k <= 7; ++k) {
    std::string part = "Original.7z.00" + std::to_string(k);
    fs::copy_file(kWild / part, dir / part);
  }
  auto info = vellox::list(dir / "Original.7z.001", {});
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->format, Format::sevenz);
  auto tested = vellox::test(dir / "Original.7z.001", {});
  ASSERT_TRUE(tested) << tested.error().display();
  EXPECT_GE(tested->files, 1u);
}

// A skippable frame: the magic number, a payload length of 4 and a 4-byte payload, twelve bytes in
// all. The reader must skip it before each frame and join the two frames.
TEST(SevenZipCodecs, Lz4FramesWithSkippableFramesBetween) {
  std::string a = sample_text(150000, 'a'), b = sample_text(3000, 'b');
  std::string skippable;
  put32(skippable, 0x184D2A50);
  put32(skippable, 4);
  put32(skippable, 1234);
  std::string packed = skippable + lz4_frame(a) + skippable + lz4_frame(b);
  auto got = drain(*codecs::lz4_reader(std::make_unique<MemoryReader>(packed)));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, a + b);

  // Dropping the last 9 bytes cuts into the end of the second frame, which must read as corrupt
  // and not as a shorter result.
  auto failed = drain(*codecs::lz4_reader(std::make_unique<MemoryReader>(packed.substr(0, packed.size() - 9))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::corrupt);
}

// Brotli either as one bare stream, or as two streams each behind a skippable frame whose payload
// describes the stream that follows.
TEST(SevenZipCodecs, BrotliPlainAndBehindMultithreadHeaders) {
  std::string a = sample_text(200000, 'x'), b = sample_text(70000, 'y');
  // An 8-byte payload: the stream's length in 32 bits, then "BR", then bits 16–23 and 24–31 of the
  // unpacked size.
  auto framed = [](const std::string& stream, size_t size) {
    std::string h;
    put32(h, 0x184D2A50);
    put32(h, 8);
    put32(h, static_cast<uint32_t>(stream.size()));
    h += "BR";
    h.push_back(static_cast<char>(size >> 16 & 0xFF));
    h.push_back(static_cast<char>(size >> 24 & 0xFF));
    return h + stream;
  };
  struct Case {
    const char* what;
    std::string packed, expected;
  } cases[] = {
      {"plain", brotli_stream(a), a},
      {"framed", framed(brotli_stream(a), a.size()) + framed(brotli_stream(b), b.size()), a + b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = drain(*codecs::brotli_reader(std::make_unique<MemoryReader>(c.packed)));
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.expected);
    auto failed =
        drain(*codecs::brotli_reader(std::make_unique<MemoryReader>(c.packed.substr(0, c.packed.size() - 5))));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), Error::Kind::corrupt);
  }
}
