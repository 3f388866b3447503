// RAR 4 archives written byte by byte: stored members whose headers exercise names (the RAR 3
// Unicode encoding, legacy code pages, unsafe paths), links, folders, attributes, times, high
// sizes and damaged checksums, read through the reader and through the engine.
#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "formats/rar/reader.h"
#include "formats/rar/engine.h"
#include "support/rar_builder.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace vellox;
using namespace vellox::testing;

namespace {

using TempDir = vellox::testing::Scratch;

fs::path write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

Result<std::unique_ptr<rar::Archive>> open(const fs::path& p) {
  auto f = RandomAccessFile::open(p);
  EXPECT_TRUE(f.ok());
  return rar::open_rar(std::move(f.value()), {});
}

// "abc" copied from the plain name (a run), "Д" as a byte under the high byte 0x04, "𝐀" as two
// full UTF-16 units (a surrogate pair), ".txt" as single bytes.
const std::string kUnicodeField = std::string("abc??.txt") + '\0' +
                                  std::string("\x04\xDA\x01\x14\x35\xD8\x00\xDC\x00.txt", 13);

}  // namespace

TEST(Rar4Headers, NamesDecodeFromEveryStoredForm) {
  struct Case {
    std::string field;
    uint16_t flags;
    std::string expected;
  };
  const Case cases[] = {
      {kUnicodeField, 0x0200, "abcД𝐀.txt"},
      {"dir\\plain.txt", 0, "dir\\plain.txt"},
      {"\xD0\xBF\xD1\x80\xD0\xB8.txt", 0x0200, "при.txt"},  // Unicode flag without encoded part: UTF-8
      {"\xD6\xD0\xCE\xC4\xC3\xFB.txt", 0, "中文名.txt"},       // a legacy code page (GBK)
      {std::string("x\0", 2), 0x0200, "x"},                   // an empty encoded part
  };
  TempDir t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto a = open(write_file(t.path() / "n.rar", rar4({{c.field, "data", c.flags}})));
    ASSERT_TRUE(a.ok()) << a.error().display();
    ASSERT_EQ((*a)->member_count(), 1u);
    EXPECT_EQ((*a)->member(0)->name, c.expected);
  }
}

TEST(Rar4Headers, RecordsCarryKindSizesTimesAndAttributes) {
  Rar4Member dir{"folder", "", 0x00E0, 2, 0x10};
  Rar4Member ro_unix{"ro.txt", "read only", 0, 3, 0100444};
  Rar4Member rw_unix{"rw.txt", "rw", 0, 3, 0100644};
  Rar4Member ro_win{"ro_win.txt", "x", 0, 2, 0x21};
  Rar4Member link{"link", "target/file", 0, 3, 0120777};
  Rar4Member huge{"huge.bin", "", 0, 2, 0x20};
  huge.unpacked = (uint64_t(5) << 32) + 7;
  Rar4Member ext{"ext.txt", "e", 0, 2, 0x20};
  ext.ext_time = le16(0xC000);  // modification time present, no fraction, one second added
  Rar4Member no_time{"zero.txt", "z"};
  no_time.dos_time = 0;

  TempDir t;
  auto a = open(write_file(t.path() / "r.rar", rar4({dir, ro_unix, rw_unix, ro_win, link, huge, ext, no_time})));
  ASSERT_TRUE(a.ok()) << a.error().display();
  ASSERT_EQ((*a)->member_count(), 8u);
  auto m = [&](size_t i) { return (*a)->member(i).value(); };
  EXPECT_TRUE(m(0).is_dir);
  EXPECT_EQ(m(1).attributes & 1, 1u);
  EXPECT_EQ(m(2).attributes & 1, 0u);
  EXPECT_EQ(m(3).attributes & 1, 1u);
  EXPECT_TRUE(m(4).is_symlink);
  EXPECT_FALSE(m(4).is_dir);
  EXPECT_EQ(m(5).size, (uint64_t(5) << 32) + 7);
  EXPECT_EQ(m(1).mtime, 1510342012);  // the DOS time, read as UTC
  EXPECT_EQ(m(6).mtime, 1510342013);
  EXPECT_FALSE(m(7).mtime.has_value());
  EXPECT_EQ(m(1).crc32, crc_of("read only"));
  EXPECT_FALSE(m(0).crc32.has_value());
}

TEST(Rar4Engine, ExtractSkipsUnsafeNamesAndLinksAndStopsAtADamagedMember) {
  const std::vector<Rar4Member> members = {
      {"hello.txt", "Hello, RAR 4"},
      {"..\\evil.txt", "evil"},
      {"sub\\..\\..\\evil2.txt", "evil"},
      {"/abs.txt", "abs"},
      {"folder", "", 0x00E0, 2, 0x10},
      {"folder\\link", "../../outside", 0, 3, 0120777},
      {kUnicodeField, "unicode", 0x0200},
      {"bad.txt", "damaged", 0, 2, 0x20, 0x4B6A9B5A, true},
  };
  TempDir t;
  const auto archive = write_file(t.path() / "a.rar", rar4(members));
  auto info = rar_engine::list(archive, {});
  ASSERT_TRUE(info.ok()) << info.error().display();
  ASSERT_EQ(info->entries.size(), members.size());
  EXPECT_EQ(info->entries[1].path, "../evil.txt");
  EXPECT_EQ(info->entries[5].attrs, "L");
  EXPECT_EQ(info->entries[4].attrs, "D");
  EXPECT_EQ(info->entries[6].path, "abcД𝐀.txt");

  CancelFlag cancel{false};
  ExtractOptions o;
  o.dest = (t.path() / "out").string();
  auto r = rar_engine::extract(archive, o, cancel, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "归档已损坏：数据校验失败：bad.txt");
  EXPECT_EQ(read_file(t.path() / "out/hello.txt"), "Hello, RAR 4");
  EXPECT_EQ(read_file(t.path() / "out/abcД𝐀.txt"), "unicode");
  EXPECT_FALSE(fs::exists(t.path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(t.path() / "evil2.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.path() / "out/folder/link")));

  auto good = members;
  good.pop_back();
  o.dest = (t.path() / "out2").string();
  auto ok = rar_engine::extract(write_file(t.path() / "b.rar", rar4(good)), o, cancel, {});
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->files, 2u);
  ASSERT_EQ(ok->warnings.size(), 4u);
  EXPECT_EQ(ok->warnings[0], "跳过不安全路径 ../evil.txt: 不安全的路径：../evil.txt");
  EXPECT_EQ(ok->warnings[3], "跳过符号链接：folder/link");
  for (const auto& e : fs::recursive_directory_iterator(t.path()))
    EXPECT_EQ(e.path().string().rfind(t.path().string(), 0), 0u);
}

// A header failing its checksum is damage: listing and testing report it instead of a shorter
// member list, and extraction writes the members before it, then fails.
TEST(Rar4Engine, ADamagedHeaderIsReportedNotAShorterList) {
  std::vector<Rar4Member> members = {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}};
  members[1].damage_header = true;
  TempDir t;
  const auto archive = write_file(t.path() / "a.rar", rar4(members));
  auto info = rar_engine::list(archive, {});
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().display(), "归档已损坏：块头校验失败");
  auto tested = rar_engine::test(archive, {});
  ASSERT_FALSE(tested.ok());
  EXPECT_EQ(tested.error().display(), "归档已损坏：块头校验失败");
  CancelFlag cancel{false};
  ExtractOptions o;
  o.dest = (t.path() / "out").string();
  auto r = rar_engine::extract(archive, o, cancel, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::corrupt);
  EXPECT_EQ(read_file(t.path() / "out/one.txt"), "1");
}

TEST(Rar4Engine, TruncatedOrUnknownDataFailsCleanly) {
  TempDir t;
  std::string whole = rar4({{"a.txt", std::string(1000, 'a')}});
  // Cut inside the member's data: listing and testing report the damage.
  auto cut = write_file(t.path() / "cut.rar", whole.substr(0, whole.size() - 600));
  auto info = rar_engine::list(cut, {});
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().display(), "归档已损坏：成员数据被截断：a.txt");
  auto r = rar_engine::test(cut, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::corrupt);

  // A method the format does not define is the unsupported-method text.
  std::string odd = whole;
  size_t method_at = odd.find("a.txt") - 7;  // method byte sits 6 bytes before the name size
  ASSERT_EQ(uint8_t(odd[method_at]), 0x30);
  odd[method_at] = 0x39;
  // The header checksum covers the method: recompute it.
  size_t head = odd.find("a.txt") - 32;
  size_t size = uint8_t(odd[head + 5]) | uint8_t(odd[head + 6]) << 8;
  uint16_t crc = uint16_t(crc_of(odd.substr(head + 2, size - 2)));
  odd[head] = char(crc);
  odd[head + 1] = char(crc >> 8);
  auto u = rar_engine::test(write_file(t.path() / "odd.rar", odd), {});
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().display(), "不支持的格式：不支持的 RAR 压缩方法 57（版本 29）");
}
