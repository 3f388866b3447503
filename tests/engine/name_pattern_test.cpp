// Shell-style patterns as people write them for tar and 7z: what each form matches, and which
// paths a set of exclusions holds (a folder's pattern holds everything below it).
#include "text/name_pattern.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox;

TEST(NamePattern, MatchesWholePathsTheWayTheShellDoes) {
  struct Case {
    const char* pattern;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {"*.txt", "a.txt", true},          {"*.txt", "dir/a.txt", false},   {"*", "", true},
      {"a?c", "abc", true},              {"a?c", "a/c", false},           {"a?c", "ac", false},
      {"[abc].o", "b.o", true},          {"[abc].o", "d.o", false},       {"[a-c]x", "cx", true},
      {"[!a-c]x", "dx", true},           {"[^a-c]x", "ax", false},        {"[]]", "]", true},
      {"[ab", "[ab", true},              {"[ab", "a", false},             {"[!/]", "/", false},
      {"**", "a/b/c", true},             {"**/c", "c", true},             {"**/c", "a/b/c", true},
      {"**/c", "abc", false},            {"a/**/d", "a/d", true},         {"a/**/d", "a/b/c/d", true},
      {"a/**", "a/b/c", true},           {"src/*.c", "src/x.c", true},    {"src/*.c", "src/y/x.c", false},
      {"*a*b", "xaxbxab", true},         {"*a*b", "xaxbxa", false},       {"中*", "中文.txt", true},
      {"a*b*c*d*e*f*g*h*z", std::string(200, 'a').append("bcdefgh"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pattern_matches(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

TEST(NamePattern, ExclusionsHoldNamesAnywhereAndFoldersWithTheirContents) {
  struct Case {
    std::vector<std::string> patterns;
    const char* path;
    bool held;
  };
  const Case cases[] = {
      {{"*.o"}, "src/a.o", true},               // a name pattern at any depth
      {{"*.o"}, "src/a.oo", false},
      {{"build"}, "proj/build/x/y.c", true},    // a folder's name holds what is below it
      {{"build"}, "proj/builds/y.c", false},
      {{"proj/build"}, "proj/build/x.c", true},  // a path from the top, and below it
      {{"proj/build"}, "other/proj/build", false},
      {{"proj/build/"}, "proj/build", true},    // a trailing "/" is not part of it
      {{"./proj/*.c"}, "proj/a.c", true},       // nor a leading "./"
      {{"**/cache/**"}, "a/b/cache/c", true},
      {{".git", "*.tmp"}, "x/y.tmp", true},
      {{}, "anything", false},
  };
  for (const Case& c : cases) {
    PathPatterns patterns(c.patterns);
    EXPECT_EQ(patterns.holds(c.path), c.held) << (c.patterns.empty() ? "" : c.patterns[0]) << " holds " << c.path;
  }
}
