// Writing every tar compression and the single compressed files: GNU tar and the compressors' own
// tools read back exactly what went in, bzip2 written on every core is still one ordinary stream,
// and a cancelled or full-disk creation leaves the old file and nothing else.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>

#include "codecs/bzip2_blocks.h"
#include "engine.h"
#include "tar_test_util.h"

using namespace vellox;
using namespace vxtest;

namespace {

// One format the engine is asked to write, with the file suffix the test gives its output and the
// program used to check it; an empty tool marks plain tar, which has no compressor to run.
struct Written {
  Format format;
  const char* extension;
  const char* tool;  // the compressor that reads it ("" for plain tar)
};

// Each tar variant paired with the compressor whose `-t` check and `tar -I` decoding it must pass.
const Written kTarFormats[] = {{Format::tar, ".tar", ""},          {Format::tar_gz, ".tar.gz", "gzip"},
                               {Format::tar_bz2, ".tar.bz2", "bzip2"}, {Format::tar_xz, ".tar.xz", "xz"},
                               {Format::tar_zst, ".tar.zst", "zstd"},  {Format::tar_lz4, ".tar.lz4", "lz4"}};
// Single compressed streams, each holding exactly one file; their own tool must test it and give
// back the original bytes.
const Written kStreams[] = {{Format::gz, ".gz", "gzip"},   {Format::bz2, ".bz2", "bzip2"}, {Format::xz, ".xz", "xz"},
                            {Format::zst, ".zst", "zstd"}, {Format::lz4, ".lz4", "lz4"}};

// Fills CreateOptions from the arguments and calls create(); the progress sink is empty unless a
// test passes one.
Result<Summary> make(const std::vector<std::string>& sources, const fs::path& dest, Format format, uint8_t level,
                     const CancelFlag& cancel, const ProgressSink& progress = {}) {
  CreateOptions options;
  options.dest = dest.string();
  options.sources = sources;
  options.format = format;
  options.level = level;
  return create(options, cancel, progress);
}

bool have_tools(std::initializer_list<const char*> tools) {
  bool all = true;
  // have_tool(t) sits left of && so every tool is checked, not only those before the first one
  // missing.
  for (const char* t : tools) all = have_tool(t) && all;
  return all;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted so the result can be compared with an expected list whatever order the directory
  // iterator yields.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(TarFormatsCreation, EveryCompressionAtEveryEndOfTheLevelsReadsBackThroughGnuTar) {
  if (!have_tools({"tar", "gzip", "bzip2", "xz", "zstd", "lz4"})) GTEST_SKIP();
  Scratch s;
  fs::path tree = s / "tree";
  // 3 << 19 is 1572864 bytes.
  write_file(tree / "big.bin", payload(3 << 19, 7));  // several bzip2 and xz blocks at either end
  write_file(tree / "sub/small.txt", "small\n");
  write_file(tree / "sub/empty", "");
  // A 120-character name does not fit the 100-byte name field of a tar header, so the writer must
  // use a long-name form that GNU tar reads.
  write_file(tree / (std::string(120, 'n') + ".txt"), "long name\n");
  fs::create_directories(tree / "void");
  fs::create_symlink("sub/small.txt", tree / "link");
  // A 150-character target likewise overflows the 100-byte link-name field.
  fs::create_symlink(std::string(150, 't'), tree / "long-link");
  CancelFlag cancel{false};
  for (const Written& w : kTarFormats) {
    // 0 and 9 are the two ends of the level range.
    for (uint8_t level : {0, 9}) {
      SCOPED_TRACE(std::string(w.extension) + " level " + std::to_string(level));
      fs::path dest = s / ("out" + std::to_string(level) + w.extension);
      auto made = make({tree.string()}, dest, w.format, level, cancel);
      ASSERT_TRUE(made.ok()) << made.error().display();
      // Only the four regular files count: big.bin, small.txt, empty and the long-named file;
      // folders and links do not.
      EXPECT_EQ(made->files, 4u);
      EXPECT_TRUE(made->warnings.empty());
      // Plain tar has no tool, so the compressor's own integrity test is skipped for it.
      if (*w.tool) {
        EXPECT_TRUE(run(std::string(w.tool) + " -t -q " + shell_quote(dest.string()) + " 2>/dev/null"));
      }
      fs::path out = s / "unpacked";
      fs::remove_all(out);
      fs::create_directories(out);
      // `-I` names the decompressor for GNU tar; plain tar needs no option.
      std::string program = *w.tool ? std::string(" -I ") + w.tool : "";
      ASSERT_TRUE(run("tar" + program + " -C " + shell_quote(out.string()) + " -xf " + shell_quote(dest.string())));
      EXPECT_EQ(files_below(out / "tree"), files_below(tree));
      EXPECT_TRUE(fs::is_directory(out / "tree/void"));
      EXPECT_EQ(fs::read_symlink(out / "tree/link"), "sub/small.txt");
      EXPECT_EQ(fs::read_symlink(out / "tree/long-link"), std::string(150, 't'));
      // Our own reader, finding the format by content and name.
      auto listed = list(dest, {});
      ASSERT_TRUE(listed.ok()) << listed.error().display();
      EXPECT_EQ(listed->format, w.format);
      // Nine entries: tree, sub, void, the four files and the two symbolic links.
      EXPECT_EQ(listed->entries.size(), 9u);
    }
  }
}

TEST(TarFormatsCreation, SingleStreamsHoldOneFileThatTheirToolsGiveBack) {
  if (!have_tools({"gzip", "bzip2", "xz", "zstd", "lz4"})) GTEST_SKIP();
  Scratch s;
  // 2 << 20 is 2097152 bytes; the empty file checks that a stream holding zero bytes still
  // decodes.
  const std::string data = payload(2 << 20, 3);
  write_file(s / "data.bin", data);
  write_file(s / "empty.bin", "");
  CancelFlag cancel{false};
  for (const Written& w : kStreams) {
    for (const char* name : {"data.bin", "empty.bin"}) {
      SCOPED_TRACE(std::string(name) + w.extension);
      fs::path dest = s / (std::string(name) + w.extension);
      auto made = make({(s / name).string()}, dest, w.format, 9, cancel);
      ASSERT_TRUE(made.ok()) << made.error().display();
      EXPECT_EQ(made->files, 1u);
      EXPECT_TRUE(run(std::string(w.tool) + " -t -q " + shell_quote(dest.string()) + " 2>/dev/null"));
      EXPECT_EQ(capture(std::string(w.tool) + " -dc " + shell_quote(dest.string())), read_file(s / name));
      // probe() must recognise the written file as the format it was created as.
      EXPECT_EQ(probe(dest), w.format);
    }
  }
}

// Split volumes of the new formats join back into the archive their tools read.
TEST(TarFormatsCreation, SplitVolumesJoinIntoOneArchive) {
  if (!have_tools({"xz", "zstd"})) GTEST_SKIP();
  Scratch s;
  // 300000 bytes from an xorshift generator do not shrink, so each archive is a little over 300000
  // bytes.
  std::string noise(300000, '\0');
  uint64_t x = 2463534242ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  write_file(s / "src/noise.bin", noise);
  const std::pair<Written, std::string> cases[] = {{{Format::tar_xz, ".tar.xz", "xz"}, (s / "src").string()},
                                                   {{Format::zst, ".zst", "zstd"}, (s / "src/noise.bin").string()}};
  for (const auto& [w, source] : cases) {
    SCOPED_TRACE(w.extension);
    CreateOptions options;
    options.dest = (s / ("v" + std::string(w.extension))).string();
    options.sources = {source};
    options.format = w.format;
    // With 100000 bytes per volume, just over 300000 bytes splits into the four outputs asserted
    // below.
    options.volume = 100000;
    CancelFlag cancel{false};
    auto made = create(options, cancel, {});
    ASSERT_TRUE(made.ok()) << made.error().display();
    ASSERT_EQ(made->outputs.size(), 4u);
    std::string parts;
    for (const auto& p : made->outputs) parts += " " + shell_quote(p);
    // The volumes concatenated in the order create() returned them must form one stream the tool
    // accepts.
    EXPECT_TRUE(run("cat" + parts + " | " + w.tool + " -t -q"));
    // Listing from the first volume alone must succeed.
    EXPECT_TRUE(list(made->outputs.front(), {}).ok());
  }
}

// What the formats without encryption or without folders cannot hold is refused before anything
// is written, never dropped silently.
TEST(TarFormatsCreation, WhatAFormatCannotHoldIsRefused) {
  Scratch s;
  write_file(s / "a.txt", "a");
  write_file(s / "dir/b.txt", "b");
  struct Case {
    Format format;
    std::vector<std::string> sources;
    bool password;
    Error::Kind kind;
    std::string text;
  };
  const std::string a = (s / "a.txt").string(), dir = (s / "dir").string();
  // Encryption on any tar variant or single stream is unsupported; a folder or two sources for a
  // single stream is kind other; creating tar.lzma is unsupported.
  const Case cases[] = {
      {Format::tar_xz, {a}, true, Error::Kind::unsupported, "tar.xz 格式不支持加密：需要密码请选 zip 或 7z"},
      {Format::tar_gz, {a}, true, Error::Kind::unsupported, "tar.gz 格式不支持加密：需要密码请选 zip 或 7z"},
      {Format::zst, {a}, true, Error::Kind::unsupported, "zst 格式不支持加密：需要密码请选 zip 或 7z"},
      {Format::gz, {dir}, false, Error::Kind::other, "gz 格式只能压缩单个文件；压缩文件夹或多个文件请选 tar.gz"},
      {Format::lz4, {a, a}, false, Error::Kind::other, "lz4 格式只能压缩单个文件；压缩文件夹或多个文件请选 tar.lz4"},
      {Format::tar_lzma, {a}, false, Error::Kind::unsupported, "暂不支持创建 TAR.LZMA 格式"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CreateOptions options;
    options.dest = (s / "out/x").string();
    options.sources = c.sources;
    options.format = c.format;
    if (c.password) options.password = "secret";
    CancelFlag cancel{false};
    auto made = create(options, cancel, {});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().kind(), c.kind);
    EXPECT_EQ(made.error().text(), c.text);
    // A refusal must come before the destination folder is even created.
    EXPECT_FALSE(fs::exists(s / "out"));
  }
}

// Pieces cut where a bzip2 block must end, including the worst run-length growth (runs of four),
// come back from Python's decoder as one stream with nothing after it, and bzip2 accepts them.
TEST(TarFormatsCreation, Bzip2OnEveryCoreIsOneOrdinaryStream) {
  if (!have_tools({"bzip2", "python3"})) GTEST_SKIP();
  // A ByteWriter that keeps everything in memory, so the exact stream can be written out and
  // checked by outside tools.
  struct Memory : ByteWriter {
    std::string bytes;
    Status write(const uint8_t* p, size_t n) override {
      bytes.append(reinterpret_cast<const char*>(p), n);
      return {};
    }
  };
  // (100000 - 19 - 8) * 4 / 5 = 79978 bytes; the 4/5 leaves room for runs of four growing into
  // five bytes.
  const size_t piece = (100000 - 19 - 8) * 4 / 5;  // at level 1
  std::string runs;
  // Each step adds four equal letters and then a digit, 5 bytes that keep every run at exactly
  // four; it stops once 3 * 79978 = 239934 bytes are reached.
  for (size_t i = 0; runs.size() < 3 * piece; ++i) runs += std::string(4, char('a' + i % 7)) + char('0' + i % 10);
  struct Case {
    const char* what;
    std::string data;
    int level;
  };
  const Case cases[] = {
      {"empty", "", 9},
      {"one byte", "x", 1},
      {"one piece less one byte", payload(piece - 1, 1), 1},
      {"exactly one piece", payload(piece, 2), 1},
      {"one piece and one byte", payload(piece + 1, 3), 1},
      {"runs of four, the worst growth", runs, 1},
      {"several pieces at the largest blocks", payload(2 << 20, 4), 9},
  };
  Scratch s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Memory out;
    codecs::Bzip2BlocksWriter bz(out, c.level, 4);
    ASSERT_TRUE(bz.write(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()).ok());
    // finish() must run before the bytes are read, since the stream is not complete until it does.
    ASSERT_TRUE(bz.finish().ok());
    write_file(s / "x.bz2", out.bytes);
    write_file(s / "x.raw", c.data);
    EXPECT_TRUE(run("bzip2 -t " + shell_quote((s / "x.bz2").string())));
    // d.eof is true only if the stream ended; unused_data is empty only if nothing, such as a
    // second stream, follows it; the last value compares the decoded bytes with the input.
    EXPECT_EQ(capture("python3 -c 'import bz2, sys\n"
                      "d = bz2.BZ2Decompressor(); got = d.decompress(open(sys.argv[1], \"rb\").read())\n"
                      "print(d.eof, d.unused_data == b\"\", got == open(sys.argv[2], \"rb\").read())' " +
                      shell_quote((s / "x.bz2").string()) + " " + shell_quote((s / "x.raw").string())),
              "True True True\n");
  }
}

TEST(TarFormatsCreation, ACancelledCreationLeavesTheOldFileAndNoTemporary) {
  Scratch s;
  write_file(s / "src/big.bin", payload(4 << 20, 5));
  write_file(s / "out/keep.tar.xz", "previous");
  CancelFlag cancel{false};
  // The sink cancels at the first report that shows bytes done, while most of the 4 MiB source is
  // still unwritten.
  auto made = make({(s / "src").string()}, s / "out/keep.tar.xz", Format::tar_xz, 5, cancel, [&](const Progress& p) {
    if (p.bytes_done > 0) cancel = true;
  });
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().kind(), Error::Kind::cancelled);
  // The file already at the destination must survive a cancelled replacement byte for byte.
  EXPECT_EQ(read_file(s / "out/keep.tar.xz"), "previous");
  // No temporary file may be left beside it.
  EXPECT_EQ(names_in(s / "out"), std::vector<std::string>{"keep.tar.xz"});
}

TEST(TarFormatsCreation, AFullDiskFailsAsIoAndLeavesTheOldFileAndNoTemporary) {
  Scratch where;
  // A 2 MiB tmpfs gives a disk that fills up for certain; mounting usually needs root, so the test
  // is skipped where that fails.
  if (::mount("tmpfs", where.path().c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root): " << std::strerror(errno);
  // The destructor detaches the mount on every exit from the test, including a failed ASSERT that
  // returns early.
  struct Unmount {
    const fs::path& p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{where.path()};
  Scratch src;
  // Bytes no compressor shrinks, so the archive outgrows the 2 MiB disk.
  std::string noise(4 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  write_file(src / "noise.bin", noise);
  write_file(where / "keep.tar.zst", "previous");
  CancelFlag cancel{false};
  // 4 MiB of noise cannot fit on the 2 MiB disk, so writing must fail partway.
  auto made = make({(src / "noise.bin").string()}, where / "keep.tar.zst", Format::tar_zst, 5, cancel);
  ASSERT_FALSE(made.ok());
  // Running out of space must show as an I/O error, not as corruption or some other kind.
  EXPECT_EQ(made.error().kind(), Error::Kind::io) << made.error().display();
  EXPECT_EQ(read_file(where / "keep.tar.zst"), "previous");
  // The old archive stays the only file on the disk, so the partial output was removed.
  EXPECT_EQ(names_in(where.path()), std::vector<std::string>{"keep.tar.zst"});
}
