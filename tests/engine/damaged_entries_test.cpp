// One damaged entry, or one entry whose path clashes with an earlier one, costs only itself:
// extraction writes every other entry, leaves nothing of the skipped ones, and answers corrupt
// naming each damaged entry (as the listing names it) with the count of files written; testing
// names every damaged entry too.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine.h"
#include "support/rar_builder.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

CancelFlag no_cancel{false};

// Doubles "entry i " until it reaches at least size bytes, then cuts it to size, so each entry's
// data starts with its own index. For example, i = 3 and size 100 gives 8, 16, 32, 64 and then 128
// bytes, cut to 100.
std::string content(int i, size_t size) {
  std::string s = "entry " + std::to_string(i) + " ";
  while (s.size() < size) s += s;
  s.resize(size);
  return s;
}

// Nine files f1 … f9, f3 and f7 damaged, in each format the engine reads entry by entry.
struct Archive {
  const char* label;
  std::string file;
  size_t size;  // of each entry; large ones take the workers where the format has them
};

// Returns false when the fixture cannot be built: 7zz is absent, the command fails, or an entry's
// data cannot be found in the archive. The path is set before any of these checks.
bool make(const Archive& a, const vellox::testing::Scratch& t, fs::path& path) {
  const std::vector<int> damaged = {3, 7};
  auto is_damaged = [&](int i) { return std::count(damaged.begin(), damaged.end(), i) > 0; };
  path = t / a.file;
  if (a.file.ends_with(".zip")) {
    std::vector<RawEntry> entries;
    for (int i = 1; i <= 9; ++i) {
      RawEntry e{"f" + std::to_string(i), content(i, a.size)};
      // Flipping the low bit means the stored CRC can never match the data, which stays intact.
      if (is_damaged(i)) e.crc = crc32_of(e.data) ^ 1;
      entries.push_back(e);
    }
    write_file(path, build_zip(entries));
    return true;
  }
  if (a.file.ends_with(".rar")) {
    std::vector<vellox::testing::Rar5Member> members;
    for (int i = 1; i <= 9; ++i) {
      vellox::testing::Rar5Member m{"f" + std::to_string(i), content(i, a.size)};
      m.damage_crc = is_damaged(i);
      members.push_back(m);
    }
    write_file(path, vellox::testing::rar5(members));
    return true;
  }
  // 7z: stored and not solid, so a changed byte of a file's data is that entry's damage alone.
  if (!have_tool("7zz")) return false;
  for (int i = 1; i <= 9; ++i) write_file(t / "in" / ("f" + std::to_string(i)), content(i, a.size));
  // -mx0 stores the data uncompressed and -ms=off turns solid mode off. This leaves each file's
  // bytes verbatim and separate in the archive, so the search below can find them.
  if (run("cd " + quote(t / "in") + " && 7zz a -mx0 -ms=off " + quote(path) + " f1 f2 f3 f4 f5 f6 f7 f8 f9") != 0)
    return false;
  std::string bytes = vellox::testing::read_file(path);
  for (int i : damaged) {
    // The first 64 bytes begin with "entry i ". For f1 to f9 that prefix differs per entry, so the
    // match lands in the intended file's data.
    size_t at = bytes.find(content(i, a.size).substr(0, 64));
    if (at == std::string::npos) return false;
    // XOR with 0x20 changes one byte at the same length. Only that entry's checksum fails, and the
    // archive structure still parses.
    bytes[at + 10] ^= 0x20;
  }
  write_file(path, bytes);
  return true;
}

TEST(DamagedEntries, EveryIntactEntryIsWrittenAndEveryDamagedOneNamed) {
  // 200 << 10 is 204800 bytes per entry, the large size the Archive comment ties to the worker
  // path.
  const Archive cases[] = {
      {"zip", "a.zip", 100},
      {"zip on workers", "big.zip", 200 << 10},
      {"7z", "a.7z", 100},
      {"rar 5", "a.rar", 100},
  };
  for (const Archive& a : cases) {
    SCOPED_TRACE(a.label);
    vellox::testing::Scratch t;
    fs::path archive;
    if (!make(a, t, archive)) {
      ADD_FAILURE() << "fixture";
      continue;
    }
    // Testing must fail as corrupt, yet still count the seven intact entries and name both damaged
    // ones.
    auto tested = vellox::test(archive, {});
    ASSERT_FALSE(tested.ok());
    EXPECT_EQ(tested.error().kind(), Error::Kind::corrupt);
    EXPECT_EQ(tested.error().files(), std::optional<uint64_t>(7));
    EXPECT_NE(tested.error().text().find("f3"), std::string::npos) << tested.error().text();
    EXPECT_NE(tested.error().text().find("f7"), std::string::npos) << tested.error().text();

    ExtractOptions x;
    x.dest = (t / "out").string();
    auto r = vellox::extract(archive, x, no_cancel, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::corrupt);
    EXPECT_EQ(r.error().files(), std::optional<uint64_t>(7));
    EXPECT_NE(r.error().text().find("f3"), std::string::npos) << r.error().text();
    EXPECT_NE(r.error().text().find("f7"), std::string::npos) << r.error().text();
    std::vector<std::string> written;
    // A flat, non-recursive listing is enough because every entry is a top-level file.
    for (const auto& e : fs::directory_iterator(t / "out")) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"f1", "f2", "f4", "f5", "f6", "f8", "f9"}));
    // f9 comes after the second damaged entry, so its exact content shows that work carried on
    // past f7.
    EXPECT_EQ(vellox::testing::read_file(t / "out/f9"), content(9, a.size));
  }
}

TEST(DamagedEntries, NamedAsTheListingDecodesThem) {
  vellox::testing::Scratch t;
  const std::string gbk = "\xce\xc4\xb5\xb5/\xb1\xa8\xb8\xe6.txt";  // 文档/报告.txt
  RawEntry damaged{gbk, "report"};
  damaged.crc = crc32_of(damaged.data) ^ 1;
  write_file(t / "gbk.zip", build_zip({damaged}));
  OpenOptions o;
  // The same charset goes to listing, testing and extraction. This ensures the error names the
  // entry in the same decoded form as the listing.
  o.charset = Charset::gbk;
  auto listed = vellox::list(t / "gbk.zip", o);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->entries.at(0).path, "文档/报告.txt");
  auto tested = vellox::test(t / "gbk.zip", o);
  ASSERT_FALSE(tested.ok());
  EXPECT_EQ(tested.error().display(), "归档已损坏：CRC 校验失败：文档/报告.txt");
  ExtractOptions x;
  x.dest = (t / "out").string();
  x.charset = Charset::gbk;
  auto r = vellox::extract(t / "gbk.zip", x, no_cancel, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "归档已损坏：CRC 校验失败：文档/报告.txt");
}

TEST(DamagedEntries, APathConflictSkipsThatEntryAlone) {
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
    OverwritePolicy overwrite;
    std::string warning;
    std::vector<std::string> files;  // what is there afterwards, with its content's first letter
  } cases[] = {
      {"a folder where a file is",
       {{"x", "file"}, {"x/inner", "inner"}, {"after", "after"}},
       OverwritePolicy::unspecified,
       "跳过路径冲突的条目 x/inner：x 不是目录",
       {"after", "x"}},
      {"a file where a folder is",
       {{"y/z", "zed"}, {"y", "file"}, {"after", "after"}},
       OverwritePolicy::overwrite,
       "跳过路径冲突的条目 y：y 是一个目录",
       {"after", "y/z"}},
  };
  // First case: x is written as a file, so x/inner cannot get x as its folder and is skipped with
  // a warning. Second case: y/z has already made y a folder, so the file y is skipped. In both
  // cases "after" is still written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vellox::testing::Scratch t;
    write_file(t / "a.zip", build_zip(c.entries));
    ExtractOptions x;
    x.dest = (t / "out").string();
    // The second case uses overwrite to show that even overwriting does not replace an existing
    // folder with a file.
    x.overwrite = c.overwrite;
    auto r = vellox::extract(t / "a.zip", x, no_cancel, {});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->warnings, std::vector<std::string>{c.warning});
    for (const std::string& f : c.files) EXPECT_TRUE(fs::is_regular_file(t / "out" / f)) << f;
    std::vector<std::string> left;
    // The walk is recursive so that y/z is counted. Only non-directories are kept, so the result
    // must equal the case's file list exactly, with no leftovers of skipped entries.
    for (const auto& e : fs::recursive_directory_iterator(t / "out"))
      if (!e.is_directory()) left.push_back(fs::relative(e.path(), t / "out").string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.files);
  }
}

}  // namespace
