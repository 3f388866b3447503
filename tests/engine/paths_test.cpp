/*
 * Checks sanitize, which turns an archive member name into a relative slash-separated path or
 * fails with unsafe_path and a detail, and display_path, which tidies a name for listings without
 * ever rejecting it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "pipeline/paths.h"
#include "support/scratch.h"

using namespace vellox;
namespace fs = std::filesystem;
using vellox::testing::Scratch;

TEST(Sanitize, AcceptsAndNormalises) {
  // Backslashes become slashes, "." segments and repeated or trailing slashes go, and names that
  // only resemble device names (CONSOLE, COM10, xCON, COM0) pass.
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
  // The detail is the whole input for structural faults (empty, NUL, "..", absolute, drive or
  // colon, nothing left), but for reserved device names it is only the offending segment behind
  // its own prefix; case, extensions and trailing dots or blanks do not save such a name.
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

TEST(DisplayPath, ListingForm) {
  // Unlike sanitize, "./" and "///" become an empty string instead of an error, and an inner "./"
  // is kept as written.
  const std::pair<const char*, const char*> cases[] = {
      {"./dir/", "dir"}, {"a\\b", "a/b"}, {"././a", "a"}, {"./", ""}, {"///", ""}, {"a/./b", "a/./b"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(display_path(name), want) << name;
}
