/*
 * Tests the engine's front door: format guessing from a name alone and from file content plus
 * name, and the refusals that list, test, extract and create give for unknown or unsupported
 * formats. The split-volume tests point TMPDIR at an empty scratch folder and check afterwards
 * that it is still empty, which shows that a volume set was read in place and not joined into a
 * temporary copy.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine.h"
#include "support/scratch.h"
#include "support/tools.h"
#include "input/volume.h"

using namespace vellox;
using vellox::testing::Scratch;

// Suffix matching ignores case, and a bare word with no dot is read as a suffix. Hence "tgz" is
// gz, not tar_gz, because only the compound forms with a dot map to the tar variants. A numbered
// ".001" suffix is unknown.
TEST(FromExtension, SuffixTable) {
  const std::pair<const char*, Format> cases[] = {
      {"a.zip", Format::zip},          {"NAME.ZIP", Format::zip},       {"name.Zip", Format::zip},
      {"zip", Format::zip},            {"a.7z", Format::sevenz},        {"a.rar", Format::rar},
      {"name.part1.rar", Format::rar}, {"a.r00", Format::rar},          {"a.tar", Format::tar},
      {"a.tar.gz", Format::tar_gz},    {"a.tgz", Format::tar_gz},       {"a.gz", Format::gz},
      {"tgz", Format::gz},             {"a.tar.bz2", Format::tar_bz2},  {"a.tbz2", Format::tar_bz2},
      {"a.tbz", Format::tar_bz2},      {"a.bz2", Format::bz2},          {"a.tar.xz", Format::tar_xz},
      {"a.txz", Format::tar_xz},       {"a.xz", Format::xz},            {"a.tar.zst", Format::tar_zst},
      {"a.tzst", Format::tar_zst},     {"a.zst", Format::zst},          {"A.TAR.GZ", Format::tar_gz},
      {"a.zip.001", Format::unknown},  {"a", Format::unknown},          {"", Format::unknown},
      {"a.lzma", Format::lzma},        {"a.tar.lzma", Format::tar_lzma}, {"a.tlz", Format::tar_lzma},
      {"a.Z", Format::z},              {"a.tar.Z", Format::tar_z},      {"a.taz", Format::tar_z},
      {"a.lz", Format::lz},            {"a.tar.lz", Format::tar_lz},    {"a.lz4", Format::lz4},
      {"a.tar.lz4", Format::tar_lz4},
  };
  // Each case carries its name in the failure message, so one wrong row in the table is easy to
  // spot.
  for (const auto& [name, want] : cases) EXPECT_EQ(from_extension(name), want) << name;
}

TEST(Probe, MagicThenName) {
  Scratch s;
  // A zero-filled 1024-byte block with "ustar " written at offset 257. The cases below expect it
  // to probe as tar, or as tar_gz when a tar-family name is kept.
  std::string tar(1024, '\0');
  tar.replace(257, 6, "ustar ");
  // The same content is zip under a .zip name and unknown under .exe. The bytes at the start do
  // not decide alone here; the name settles the case.
  std::string zip_with_stub = "MZ" + std::string(100, '\0') + "PK\x03\x04";
  const struct {
    const char* name;
    std::string bytes;
    Format want;
  } cases[] = {
      {"data.tgz", "\x1F\x8B\x08\x00", Format::tar_gz},
      {"data.gz", "\x1F\x8B\x08\x00", Format::gz},
      {"data.bin", "\x1F\x8B\x08\x00", Format::gz},
      {"x.tar.bz2", "BZh91AY", Format::tar_bz2},
      {"x.bz2", "BZh91AY", Format::bz2},
      {"x.txz", std::string("\xFD" "7zXZ\0\0", 7), Format::tar_xz},
      {"x", std::string("\xFD" "7zXZ\0\0", 7), Format::xz},
      {"x.tzst", "\x28\xB5\x2F\xFD", Format::tar_zst},
      {"x.dat", "\x28\xB5\x2F\xFD", Format::zst},
      {"x.tar.gz", tar, Format::tar_gz},  // a tar-family name is kept for an uncompressed tar
      {"x.dat", tar, Format::tar},
      {"x.rar", "PK\x03\x04rest", Format::zip},  // magic wins over a misleading name
      {"empty.bin", std::string("PK\x05\x06", 4) + std::string(18, '\0'), Format::zip},
      {"x.bin", std::string("7z\xBC\xAF\x27\x1C\0\x04", 8), Format::sevenz},
      {"x.bin", std::string("7z\xBC\xAF\x27\x1C\0\x03", 8), Format::sevenz},  // format 0.3 of older writers
      {"x.bin", std::string("7z\xBC\xAF\x27\x1C\x01\x00", 8), Format::unknown},  // a major version we do not know
      {"x.7z", std::string("7z\xBC\xAF\x27\x1C\0\x03", 8), Format::sevenz},
      {"short", "Rar!", Format::rar},                                      // shorter than 8 bytes
      {"a.zip", zip_with_stub, Format::zip},
      {"a.exe", zip_with_stub, Format::unknown},
      {"empty.tar.xz", "", Format::tar_xz},
      // The read-only compressors: a tar name of any kind says a tar is inside.
      {"x.bin", "\x1F\x9D\x90", Format::z},
      {"x.taz", "\x1F\x9D\x90", Format::tar_z},
      {"x.bin", "LZIP\x01", Format::lz},
      {"x.tlz", "LZIP\x01", Format::tar_lz},  // .tlz names lzip as often as LZMA-alone
      {"x.lz4", "\x04\x22\x4D\x18", Format::lz4},
      {"x.tar", "\x04\x22\x4D\x18", Format::tar_lz4},
      // LZMA-alone has no magic: its header decides only where nothing else, not even the name, does.
      {"x.bin", std::string("\x5D\0\0\x80\0", 5) + std::string(8, '\xFF'), Format::lzma},
      {"x.bin", std::string("\x5D\0\0\x10\0\x00\x10\0\0\0\0\0\0", 13), Format::lzma},
      {"x.tlz", std::string("\x5D\0\0\x80\0", 5) + std::string(8, '\xFF'), Format::tar_lzma},
      {"x.zip", std::string("\x5D\0\0\x80\0", 5) + std::string(8, '\xFF'), Format::zip},
      {"x.bin", std::string("\x5D\0\0\x81\0", 5) + std::string(8, '\xFF'), Format::unknown},  // odd dictionary
      {"x.bin", std::string("\x5D\0\0\x80\0\0\0\0\0\0\0\x01\0", 13), Format::unknown},  // 2^48-byte size
  };
  // Each case is written to disk first and probed from there, so probe reads the real file bytes
  // along with its name.
  for (const auto& c : cases) EXPECT_EQ(probe(s.write(c.name, c.bytes)), c.want) << c.name;
  // A missing file has no bytes to read, so the name alone decides.
  EXPECT_EQ(probe(s / "missing.tar.xz"), Format::tar_xz);
  // With no file and no suffix, nothing is left to decide, so the result is unknown.
  EXPECT_EQ(probe(s / "a"), Format::unknown);
  fs::create_directory(s / "folder.zip");
  // A directory cannot be read as content, so its name is used.
  EXPECT_EQ(probe(s / "folder.zip"), Format::zip);
}

// A file with no known magic and no known suffix is refused by list, test and extract alike, with
// the unsupported kind.
TEST(Dispatch, UnknownFormatsAndCreationRefusals) {
  Scratch s;
  auto listed = list(s.write("notes.txt", "hello"), {});
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().display(), "不支持的格式：无法识别的压缩包格式");
  EXPECT_EQ(list("", {}).error().display(), "不支持的格式：无法识别的压缩包格式");
  CancelFlag cancel{false};
  ProgressSink sink = [](Progress) {};
  EXPECT_EQ(test(s / "notes.txt", {}).error().kind(), Error::Kind::unsupported);
  EXPECT_EQ(extract(s / "notes.txt", {}, cancel, sink).error().kind(), Error::Kind::unsupported);

  CreateOptions options;
  // Since rar is refused before the sources are checked, an empty sources list still gives the
  // format refusal and not the no-files error.
  options.format = Format::rar;  // refused before the sources are looked at
  EXPECT_EQ(create(options, cancel, sink).error().display(), "不支持的格式：暂不支持创建 RAR 格式");
  options.format = Format::tar_lzma;
  EXPECT_EQ(create(options, cancel, sink).error().display(), "不支持的格式：暂不支持创建 TAR.LZMA 格式");
  options.format = Format::unknown;
  EXPECT_EQ(create(options, cancel, sink).error().display(), "不支持的格式：暂不支持创建 未知 格式");
  options.format = Format::zip;
  // A zip is allowed, so with no sources the call goes on and fails with the other kind instead.
  auto none = create(options, cancel, sink);
  EXPECT_EQ(none.error().kind(), Error::Kind::other);
  EXPECT_EQ(none.error().display(), "没有选择要压缩的文件");
}

TEST(Dispatch, SplitVolumesAreReadInPlace) {
  Scratch s, tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // Two volumes whose joined content is not an archive: the listing must fail as unrecognised and
  // not as a volume error.
  s.write("a.bin.001", "not an ");
  s.write("a.bin.002", "archive");
  // The set's name carries no format; its content has no magic: unrecognised.
  EXPECT_EQ(list(s / "a.bin.002", {}).error().display(), "不支持的格式：无法识别的压缩包格式");
  s.write("b.bin.001", "x");
  s.write("b.bin.003", "x");
  // Volumes 001 and 003 exist but 002 does not. The error names the missing volume number and the
  // set's path without the numbered suffix.
  EXPECT_EQ(list(s / "b.bin.001", {}).error().display(), "缺少第 2 卷，无法合并：" + (s / "b.bin").string());
  // TMPDIR points here, so an empty folder shows that nothing was joined into a temporary file.
  EXPECT_TRUE(fs::is_empty(tmp.path()));  // nothing is copied anywhere
  ::unsetenv("TMPDIR");
}

TEST(Dispatch, SplitZipListsUnderCallersPath) {
  Scratch s, tmp;
  if (!vellox::testing::have_tool("zip")) GTEST_SKIP() << "needs zip";
  ASSERT_EQ(std::system(("cd '" + s.path().string() + "' && echo hi > f.txt && zip -q a.zip f.txt").c_str()), 0);
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  CancelFlag cancel{false};
  // Splitting with a limit of 60 turns the small zip into several parts. The ASSERT_GE below
  // requires at least two.
  auto parts = split(s / "a.zip", 60, cancel);
  ASSERT_TRUE(parts.ok());
  ASSERT_GE(parts->size(), 2u);
  // Listing starts from the first part, with TMPDIR still pointed at the scratch folder.
  auto info = list((*parts)[0], {});
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(info.ok()) << info.error().display();
  // The reported path is the caller's first-part path, not some joined copy.
  EXPECT_EQ(info->path, (*parts)[0].string());
  EXPECT_EQ(info->format, Format::zip);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}
