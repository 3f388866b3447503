#include <gtest/gtest.h>
#include <unistd.h>

#include "paths.h"
#include "support/scratch.h"

using namespace vellox;
namespace fs = std::filesystem;
using vellox::testing::Scratch;

TEST(Sanitize, AcceptsAndNormalises) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b/c.txt", "a/b/c.txt"},   {"a\\b\\c.txt", "a/b/c.txt"}, {"./a/./b/", "a/b"},
      {"a//b", "a/b"},              {"...", "..."},               {"a..b", "a..b"},
      {".hidden", ".hidden"},       {"dir/com3x", "dir/com3x"},   {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},           {"xCON", "xCON"},             {"COM0/LPT0", "COM0/LPT0"},
      {"keep. /dots..", "keep. /dots.."},  // trailing dots and blanks stay as they were
  };
  for (const auto& [name, want] : cases) {
    auto got = sanitize(name);
    ASSERT_TRUE(got.ok()) << name << ": " << got.error().display();
    EXPECT_EQ(*got, want) << name;
  }
}

TEST(Sanitize, RejectsWithDetail) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "空路径"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"../x", "../x"},
      {"a/../b", "a/../b"},
      {"/etc/passwd", "/etc/passwd"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"C:\\x", "C:\\x"},
      {"C:x", "C:x"},
      {"a:b", "a:b"},
      {".", "."},
      {"./", "./"},
      {"//", "//"},
      {"dir/com3.log", "保留设备名：com3.log"},
      {"con", "保留设备名：con"},
      {"Con.txt", "保留设备名：Con.txt"},
      {"a/AUX.tar.gz", "保留设备名：AUX.tar.gz"},
      {"nul ", "保留设备名：nul "},
      {"LPT1..", "保留设备名：LPT1.."},
      {"x/prn. .txt", "保留设备名：prn. .txt"},
  };
  for (const auto& [name, detail] : cases) {
    auto got = sanitize(name);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error().kind(), Error::Kind::unsafe_path);
    EXPECT_EQ(got.error().display(), "不安全的路径：" + detail) << name;
  }
}

TEST(JoinInside, StaysInsideRoot) {
  EXPECT_EQ(*join_inside("/d", "a/b"), fs::path("/d/a/b"));
  EXPECT_EQ(*join_inside("/d", "./a/./b/"), fs::path("/d/a/b"));
  for (const char* bad : {"../x", "a/../b", "/abs", ".", ""}) {
    auto got = join_inside("/d", bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().display(), std::string("不安全的路径：") + bad);
  }
}

TEST(ResolveTarget, AppliesPolicy) {
  Scratch s;
  auto existing = s.write("a.txt", "old");
  auto fresh = s / "new.txt";
  for (auto policy : {OverwritePolicy::unspecified, OverwritePolicy::overwrite, OverwritePolicy::skip,
                      OverwritePolicy::rename})
    EXPECT_EQ(resolve_target(fresh, policy), fresh);
  EXPECT_EQ(resolve_target(existing, OverwritePolicy::overwrite), existing);
  EXPECT_EQ(resolve_target(existing, OverwritePolicy::skip), std::nullopt);
  EXPECT_EQ(resolve_target(existing, OverwritePolicy::rename), s / "a (1).txt");
  EXPECT_EQ(resolve_target(existing, OverwritePolicy::unspecified), s / "a (1).txt");
  s.write("a (1).txt", "");
  EXPECT_EQ(resolve_target(existing, OverwritePolicy::rename), s / "a (2).txt");
}

TEST(ResolveTarget, KeepBothNames) {
  Scratch s;
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report (1).pdf"},
      {"Makefile", "Makefile (1)"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {".profile", ".profile (1)"},
  };
  for (const auto& [name, want] : cases) {
    s.write(name, "");
    EXPECT_EQ(resolve_target(s / name, OverwritePolicy::rename), s / want) << name;
  }
}

TEST(ResolveTarget, NeverWritesThroughLinks) {
  Scratch s;
  auto file = s.write("real.txt", "x");
  ASSERT_EQ(::symlink(file.c_str(), (s / "link").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/target", (s / "dangling").c_str()), 0);
  for (const char* name : {"link", "dangling"})
    for (auto policy : {OverwritePolicy::unspecified, OverwritePolicy::overwrite, OverwritePolicy::skip,
                        OverwritePolicy::rename})
      EXPECT_EQ(resolve_target(s / name, policy), std::nullopt) << name;

  // A numbered name that is a dangling link is taken, too: writing it would create the link's target.
  s.write("b.txt", "");
  ASSERT_EQ(::symlink((s / "elsewhere").c_str(), (s / "b (1).txt").c_str()), 0);
  EXPECT_EQ(resolve_target(s / "b.txt", OverwritePolicy::rename), s / "b (2).txt");
  EXPECT_FALSE(fs::exists(s / "elsewhere"));
}

TEST(DisplayPath, ListingForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"./dir/", "dir"}, {"a\\b", "a/b"}, {"././a", "a"}, {"./", ""}, {"///", ""}, {"a/./b", "a/./b"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(display_path(name), want) << name;
}
