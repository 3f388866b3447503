/*
 * Tests for split parts: part names, recognizing a part and its base, joining numbered (.001) and
 * spanned (.z01…/.zip) sets into one readable file, and splitting an archive into fixed-size
 * parts. VolumeTest points TMPDIR at its own scratch folder for each test and restores it
 * afterward, so a test can count what a join leaves in the temporary folder, while s_ holds the
 * archives. Splits are checked for part sizes, removal of the whole archive, removal of stale
 * higher parts, and what remains after a cancel or a failed write.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/scratch.h"
#include "input/volume.h"

using namespace vellox;
using vellox::testing::read_file;
using vellox::testing::Scratch;

namespace {

// The bytes follow i * 7 + 3 modulo 256, so neighbours differ and a misplaced byte shows in the
// comparison.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Counts entries of any type, without descending into subfolders.
size_t files_in(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Points the system temporary folder at a scratch folder, so a test can see what joins leave behind.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is kept so TearDown can put the environment back as it was.
    if (const char* old = ::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    // Unsets the variable when it was absent before, so later tests do not inherit the scratch
    // folder.
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // Both folders exist before SetUp runs, so tmp_.path() is valid there.
  Scratch s_, tmp_;
  std::optional<std::string> old_tmpdir_;
};

}  // namespace

TEST(PartPath, AtLeastThreeDigits) {
  EXPECT_EQ(part_path("a.zip", 1), fs::path("a.zip.001"));
  EXPECT_EQ(part_path("/x/a.zip", 999), fs::path("/x/a.zip.999"));
  // The number is padded to at least three digits and grows past 999 without being cut.
  EXPECT_EQ(part_path("a.zip", 1000), fs::path("a.zip.1000"));
}

TEST_F(VolumeTest, VolumeBase) {
  s_.write("a.zip.001", "x");
  s_.write("a.001", "x");
  s_.write("photo.123", "x");
  fs::create_directory(s_ / "d.001");
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"a.zip.001", s_ / "a.zip"}, {"a.zip.003", s_ / "a.zip"}, {"a.001", s_ / "a"}, {"a.zip.01", std::nullopt},
      {"a.zip.0001", std::nullopt}, {"photo.123", std::nullopt}, {"a.zip", std::nullopt}, {"d.002", std::nullopt},
  };
  // A name counts as a part only with exactly three digits and only when part .001 of its base
  // exists as a file: a.zip.003 qualifies through a.zip.001, photo.123 has no photo.001, and d.001
  // is a folder.
  for (const auto& [name, want] : cases) EXPECT_EQ(volume_base(s_ / name), want) << name;
}

TEST_F(VolumeTest, SplitSetReadsPartsAsOneFile) {
  s_.write("a.bin.001", "hello ");
  s_.write("a.bin.002", "");
  s_.write("a.bin.003", "world");
  auto set = split_set(s_ / "a.bin");
  ASSERT_TRUE(set.ok()) << set.error().display();
  EXPECT_EQ(set->name, s_ / "a.bin");
  auto file = set->open();
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->size(), 11u);
  // The empty middle part starts where the third does, at 6.
  EXPECT_EQ(file->part_starts(), (std::vector<uint64_t>{0, 6, 6}));
  // Every window, across part boundaries and the empty part, reads what the joined bytes hold.
  const std::string joined = "hello world";
  for (size_t at = 0; at <= joined.size(); ++at) {
    // Windows run up to 2 bytes past the end; read_at then returns fewer bytes, and got is cut to
    // that count.
    for (size_t n = 0; at + n <= joined.size() + 2; ++n) {
      std::string got(n, '\0');
      auto read = file->read_at(at, reinterpret_cast<uint8_t*>(got.data()), n);
      ASSERT_TRUE(read.ok());
      got.resize(*read);
      EXPECT_EQ(got, joined.substr(at, n)) << at << "+" << n;
    }
  }
  // Starting past a prefix of the first part (a program before the archive).
  ArchiveSource skipped = *set;
  // Skipping 8 bytes ("hello wo") leaves "rld" at offset 0.
  skipped.offset = 8;
  auto tail = skipped.open();
  ASSERT_TRUE(tail.ok());
  std::string got(3, '\0');
  ASSERT_TRUE(tail->read_exact_at(0, reinterpret_cast<uint8_t*>(got.data()), 3).ok());
  EXPECT_EQ(got, "rld");
  // Joining puts nothing in the temporary folder.
  EXPECT_EQ(files_in(tmp_.path()), 0u);
}

TEST_F(VolumeTest, SplitSetRefusesMissingParts) {
  auto none = split_set(s_ / "a.bin");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(), "找不到分卷：" + (s_ / "a.bin").string());

  s_.write("a.bin.001", "1");
  s_.write("a.bin.003", "3");
  auto gap = split_set(s_ / "a.bin");
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.error().kind(), Error::Kind::other);
  // With .001 and .003 present, the error names the missing number 2.
  EXPECT_EQ(gap.error().display(), "缺少第 2 卷，无法合并：" + (s_ / "a.bin").string());
}

TEST_F(VolumeTest, SpannedZipSetByAnyPart) {
  s_.write("a.z01", "1");
  s_.write("a.z02", "2");
  s_.write("a.zip", "3");
  s_.write("lone.zip", "x");
  s_.write("half.z01", "1");
  const std::vector<fs::path> whole{s_ / "a.z01", s_ / "a.z02", s_ / "a.zip"};
  for (const char* name : {"a.zip", "a.z01", "a.z02"}) {
    auto set = spanned_zip_set(s_ / name);
    ASSERT_TRUE(set && set->ok()) << name;
    // Whichever member is named, the parts come in order with the .zip last, and the set is named
    // after the .zip.
    EXPECT_EQ((*set)->parts, whole) << name;
    EXPECT_EQ((*set)->name, s_ / "a.zip") << name;
  }
  // A .zip with no .z01, a one-digit .z1, .zipx and numbered .001 names are not spanned sets at
  // all.
  for (const char* name : {"lone.zip", "a.z1", "a.zipx", "a.001"}) EXPECT_FALSE(spanned_zip_set(s_ / name)) << name;
  auto half = spanned_zip_set(s_ / "half.z01");
  // A .z01 without its .zip is a spanned set that cannot be opened: the result holds an error,
  // which reports half.zip as missing volume 2.
  ASSERT_TRUE(half && !half->ok());
  EXPECT_EQ(half->error().display(), "缺少第 2 卷，无法合并：" + (s_ / "half.zip").string());
}

TEST_F(VolumeTest, SplitSizes) {
  const std::string data = pattern(250);
  struct Case {
    uint64_t size;
    std::vector<size_t> parts;  // empty: the archive stays whole
  };
  // 250 bytes in 100 give 100, 100, 50 and in 125 give two parts; a size of 0, or one at least the
  // file's size, keeps the archive whole.
  for (const Case& c : {Case{100, {100, 100, 50}}, Case{125, {125, 125}}, Case{300, {}}, Case{250, {}},
                        Case{0, {}}}) {
    auto path = s_.write("a.zip", data);
    CancelFlag cancel{false};
    auto out = split(path, c.size, cancel);
    ASSERT_TRUE(out.ok()) << out.error().display();
    if (c.parts.empty()) {
      EXPECT_EQ(*out, std::vector<fs::path>{path}) << c.size;
      EXPECT_EQ(read_file(path), data);
      EXPECT_TRUE(existing_parts(path).empty()) << c.size;
      continue;
    }
    ASSERT_EQ(out->size(), c.parts.size()) << c.size;
    std::string joined;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ((*out)[i], part_path(path, i + 1));
      std::string bytes = read_file((*out)[i]);
      EXPECT_EQ(bytes.size(), c.parts[i]);
      joined += bytes;
    }
    EXPECT_EQ(joined, data);
    // After a split only the parts remain.
    EXPECT_FALSE(fs::exists(path));
    // Removing the parts lets the next case start from a clean folder.
    for (const auto& p : *out) fs::remove(p);
  }
}

TEST_F(VolumeTest, SecondSplitRemovesStaleParts) {
  CancelFlag cancel{false};
  auto path = s_.write("a.zip", pattern(250));
  ASSERT_EQ(split(path, 50, cancel)->size(), 5u);
  s_.write("a.zip", pattern(250));
  // The first split made 5 parts; the second makes 3 and must delete parts 4 and 5 of the first.
  ASSERT_EQ(split(path, 100, cancel)->size(), 3u);
  EXPECT_EQ(existing_parts(path).size(), 3u);
  EXPECT_FALSE(fs::exists(part_path(path, 4)));
  EXPECT_FALSE(fs::exists(part_path(path, 5)));
}

TEST_F(VolumeTest, CancelledSplitLeavesArchiveWhole) {
  auto path = s_.write("a.zip", pattern(250));
  CancelFlag cancel{true};
  auto out = split(path, 100, cancel);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), Error::Kind::cancelled);
  EXPECT_EQ(read_file(path), pattern(250));
  // A raised flag stops the split before any part is written: only the archive remains.
  EXPECT_EQ(files_in(s_.path()), 1u);
}

TEST_F(VolumeTest, AFailedSplitLeavesNeitherPartsNorTheArchive) {
  auto path = s_.write("a.zip", pattern(250));
  fs::create_directories(part_path(path, 2));  // the second part cannot be written
  CancelFlag cancel{false};
  auto out = split(path, 100, cancel);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), Error::Kind::io);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(part_path(path, 1)));
  // A folder at the second part's path makes that write fail with the io kind; the test expects
  // both the archive and part 1 to be gone.
  EXPECT_EQ(files_in(s_.path()), 1u);  // only the folder that was in the way
}

TEST_F(VolumeTest, SplitOfMissingFileIsIo) {
  CancelFlag cancel{false};
  // A missing archive is reported as an io error.
  auto out = split(s_ / "missing.zip", 100, cancel);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), Error::Kind::io);
}
