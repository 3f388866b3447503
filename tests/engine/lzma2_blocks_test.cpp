// LZMA2 streams with dictionary resets decode block by block on the workers, byte-exact, and damage
// inside a block is left to the serial decoder to report.
#include <gtest/gtest.h>
#include <lzma.h>

#include <random>

#include "engine.h"
#include "formats/sevenz/lzma2_blocks.h"
#include "formats/sevenz/lzma2_pipeline.h"
#include "support/scratch.h"

using namespace vellox;
using namespace vellox::sevenz;
using vellox::testing::read_file;
using vellox::testing::Scratch;

namespace {

std::string sample(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(rng() % 5000) + " of a compressible sample\n";
  s.resize(n);
  return s;
}

// One LZMA2 stream of its own, end mark included.
std::string lzma2(const std::string& data) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 1);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(data.size() + data.size() / 8 + 1024, '\0');
  size_t pos = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                   reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

// Independent streams joined the way our writer joins blocks: every end mark but the last removed.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string s = lzma2(parts[i]);
    if (i + 1 < parts.size()) s.pop_back();
    out += s;
  }
  return out;
}

std::string read_all(ByteReader& r, std::optional<Error>* failure) {
  std::string out;
  uint8_t buf[7000];
  for (;;) {
    auto got = r.read(buf, sizeof buf);
    if (!got) {
      *failure = got.error();
      return out;
    }
    if (*got == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *got);
  }
}

}  // namespace

TEST(Lzma2Blocks, IndependentBlocksDecodeInOrderAndDamageGoesToTheSerialDecoder) {
  const std::vector<std::string> parts = {sample(3 << 20, 1), sample(1 << 20, 2), sample(12345, 3)};
  const std::string whole = parts[0] + parts[1] + parts[2];
  const std::string stream = joined(parts);
  Scratch dir;
  auto file = RandomAccessFile::open(dir.write("s.lzma2", stream));
  ASSERT_TRUE(file.ok());

  auto blocks = lzma2_blocks(*file, 0, stream.size(), whole.size());
  ASSERT_EQ(blocks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(blocks[i].unpacked, parts[i].size());
  // Headers that do not add up to the folder's size, and a single stream, are left to the serial path.
  EXPECT_TRUE(lzma2_blocks(*file, 0, stream.size(), whole.size() + 1).empty());
  EXPECT_TRUE(lzma2_blocks(*file, 0, stream.size() - 1, whole.size()).empty());
  const std::string single = lzma2(whole);
  auto one = RandomAccessFile::open(dir.write("one.lzma2", single));
  EXPECT_TRUE(lzma2_blocks(*one, 0, single.size(), whole.size()).empty());

  int fallbacks = 0;
  auto serial = [&](const Lzma2Block& rest) -> Result<std::unique_ptr<ByteReader>> {
    ++fallbacks;
    EXPECT_EQ(rest.offset, blocks[1].offset);
    EXPECT_EQ(rest.unpacked, parts[1].size() + parts[2].size());
    return Error::corrupt("压缩数据错误");
  };
  std::optional<Error> failure;
  auto reader = parallel_lzma2_reader(*file, blocks, 1 << 20, serial);
  EXPECT_EQ(read_all(*reader, &failure), whole);
  EXPECT_FALSE(failure);
  EXPECT_EQ(fallbacks, 0);

  // A damaged second block: the first block's bytes, then the serial decoder's word from there on.
  std::string damaged = stream;
  damaged[blocks[1].offset + blocks[1].packed / 2] ^= 0x55;
  auto bad = RandomAccessFile::open(dir.write("bad.lzma2", damaged));
  auto damaged_reader = parallel_lzma2_reader(*bad, blocks, 1 << 20, serial);
  std::string got = read_all(*damaged_reader, &failure);
  EXPECT_EQ(got, parts[0]);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Error::Kind::corrupt);
  EXPECT_EQ(fallbacks, 1);
}

TEST(Lzma2Blocks, OurArchivesOfLargeFilesExtractThroughTheWorkers) {
  Scratch dir;
  const std::string big = sample(5 << 20, 7);
  dir.write("src/big.txt", big);
  dir.write("src/small.txt", "small");
  CreateOptions o;
  o.dest = (dir / "a.7z").string();
  o.sources = {(dir / "src").string()};
  o.format = Format::sevenz;
  o.level = 1;  // blocks of 1 MiB, each with a dictionary reset
  CancelFlag cancel{false};
  ASSERT_TRUE(create(o, cancel, {}).ok());
  ExtractOptions x;
  x.dest = (dir / "out").string();
  auto done = extract(dir / "a.7z", x, cancel, {});
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_EQ(read_file(dir / "out/src/big.txt"), big);
  EXPECT_EQ(read_file(dir / "out/src/small.txt"), "small");
}

// Blocks are compressed in 64 KiB steps, to the same bytes as liblzma's one-call encoder, and a
// cancel reaches a block being compressed: the pipeline gives it up and answers cancelled.
TEST(Lzma2Pipeline, BlocksMatchOneCallEncodingAndACancelStopsTheOneInProgress) {
  std::vector<std::string> delivered;
  auto sink = [&](uint64_t, std::vector<uint8_t>& d) -> Status {
    delivered.emplace_back(d.begin(), d.end());
    return {};
  };
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  CancelFlag cancel{false};
  const std::string small = sample(3 << 20, 5);
  {
    Lzma2Pipeline pipeline(1, 1, &cancel);
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 1);
    ASSERT_TRUE(pipeline.submit(bytes(small), opt.dict_size, 0, sink).ok());
    ASSERT_TRUE(pipeline.drain(sink).ok());
  }
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], lzma2(small));

  Lzma2Pipeline pipeline(6, 1, &cancel);
  ASSERT_TRUE(pipeline.submit(bytes(sample(16 << 20, 9)), 8 << 20, 1, sink).ok());
  cancel = true;
  auto drained = pipeline.drain(sink);
  ASSERT_FALSE(drained.ok());
  EXPECT_EQ(drained.error().kind(), Error::Kind::cancelled);
  EXPECT_EQ(delivered.size(), 1u);
}
