#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/scratch.h"
#include "volume.h"

using namespace vellox;
using vellox::testing::read_file;
using vellox::testing::Scratch;

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

size_t files_in(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Points the system temporary folder at a scratch folder, so a test can see what joins leave behind.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  Scratch s_, tmp_;
  std::optional<std::string> old_tmpdir_;
};

}  // namespace

TEST(PartPath, AtLeastThreeDigits) {
  EXPECT_EQ(part_path("a.zip", 1), fs::path("a.zip.001"));
  EXPECT_EQ(part_path("/x/a.zip", 999), fs::path("/x/a.zip.999"));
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
  for (const auto& [name, want] : cases) EXPECT_EQ(volume_base(s_ / name), want) << name;
}

TEST_F(VolumeTest, JoinConcatenatesPartsAndDeletesOnDrop) {
  s_.write("a.bin.001", "hello ");
  s_.write("a.bin.002", "world");
  fs::path joined;
  {
    auto j = join_to_temp(s_ / "a.bin");
    ASSERT_TRUE(j.ok()) << j.error().display();
    joined = j->path();
    EXPECT_EQ(joined.parent_path(), tmp_.path());
    // Named for its process, so a join killed half-way is recognised and removed later.
    EXPECT_EQ(joined.filename().string().rfind(".vellox-join.vellox-tmp-" + std::to_string(::getpid()) + "-", 0), 0u);
    EXPECT_EQ(read_file(joined), "hello world");
  }
  EXPECT_FALSE(fs::exists(joined));
}

TEST_F(VolumeTest, AJoinRemovesWhatAKilledJoinLeft) {
  s_.write("a.bin.001", "hello ");
  s_.write("a.bin.002", "world");
  // pid 4194304 is above the kernel's largest process id, so no process has it.
  const fs::path stale = tmp_.path() / ".vellox-join.vellox-tmp-4194304-00000000deadbeef";
  std::ofstream(stale) << "74 MB once";
  auto j = join_to_temp(s_ / "a.bin");
  ASSERT_TRUE(j.ok()) << j.error().display();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(files_in(tmp_.path()), 1u);
}

TEST_F(VolumeTest, JoinRefusesMissingParts) {
  auto none = join_to_temp(s_ / "a.bin");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(), "找不到分卷：" + (s_ / "a.bin").string());

  s_.write("a.bin.001", "1");
  s_.write("a.bin.003", "3");
  auto gap = join_to_temp(s_ / "a.bin");
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.error().kind(), Error::Kind::other);
  EXPECT_EQ(gap.error().display(), "缺少第 2 卷，无法合并：" + (s_ / "a.bin").string());
  EXPECT_EQ(files_in(tmp_.path()), 0u);
}

TEST_F(VolumeTest, JoinFailureLeavesNoTemporary) {
  s_.write("a.bin.001", "1");
  // A regular file whose first read fails, even for root: address 0 of this process is unmapped.
  fs::create_symlink("/proc/self/mem", s_ / "a.bin.002");
  auto j = join_to_temp(s_ / "a.bin");
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().kind(), Error::Kind::io);
  EXPECT_EQ(files_in(tmp_.path()), 0u);
}

TEST_F(VolumeTest, SplitSizes) {
  const std::string data = pattern(250);
  struct Case {
    uint64_t size;
    std::vector<size_t> parts;  // empty: the archive stays whole
  };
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
    EXPECT_FALSE(fs::exists(path));
    for (const auto& p : *out) fs::remove(p);
  }
}

TEST_F(VolumeTest, SecondSplitRemovesStaleParts) {
  CancelFlag cancel{false};
  auto path = s_.write("a.zip", pattern(250));
  ASSERT_EQ(split(path, 50, cancel)->size(), 5u);
  s_.write("a.zip", pattern(250));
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
  EXPECT_EQ(files_in(s_.path()), 1u);  // only the folder that was in the way
}

TEST_F(VolumeTest, SplitOfMissingFileIsIo) {
  CancelFlag cancel{false};
  auto out = split(s_ / "missing.zip", 100, cancel);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), Error::Kind::io);
}
