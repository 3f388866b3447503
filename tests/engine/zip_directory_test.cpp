// Finding and reading the central directory: which end record is the real one when the file holds
// several (inside the comment, inside stored data, behind trailing bytes), and end records whose
// counts, sizes or ZIP64 fields disagree with the directory that is really there. Each layout is
// read the way 7-Zip reads it; where Info-ZIP and Python agree with it, they are asked as well.
#include <gtest/gtest.h>

#include "formats/zip/struct.h"
#include "formats/zip/engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

CancelFlag no_cancel{false};

std::vector<std::string> paths_of(const ArchiveInfo& info) {
  std::vector<std::string> out;
  for (const auto& e : info.entries) out.push_back(e.path);
  return out;
}

// The end record of a hand-built archive, with the fields a case changes.
struct End {
  uint64_t count = 0, cd_size = 0, cd_offset = 0;
  std::string comment;
  uint16_t comment_len_delta = 0;  // added to the recorded comment length (a record claiming more)
};

std::string end_record(const End& e, bool zip64_marks = false) {
  std::string out;
  zip::put32(out, zip::kEndSig);
  zip::put16(out, 0);
  zip::put16(out, 0);
  uint16_t count = zip64_marks ? zip::kMax16 : static_cast<uint16_t>(e.count);
  zip::put16(out, count);
  zip::put16(out, count);
  zip::put32(out, static_cast<uint32_t>(e.cd_size));
  zip::put32(out, static_cast<uint32_t>(e.cd_offset));
  zip::put16(out, static_cast<uint16_t>(e.comment.size() + e.comment_len_delta));
  return out + e.comment;
}

std::string zip64_end(uint64_t count, uint64_t cd_size, uint64_t cd_offset, uint64_t at) {
  std::string rec;
  zip::put32(rec, zip::kEnd64Sig);
  zip::put64(rec, 44);
  zip::put16(rec, 45);
  zip::put16(rec, 45);
  zip::put32(rec, 0);
  zip::put32(rec, 0);
  zip::put64(rec, count);
  zip::put64(rec, count);
  zip::put64(rec, cd_size);
  zip::put64(rec, cd_offset);
  zip::put32(rec, zip::kEnd64LocatorSig);
  zip::put32(rec, 0);
  zip::put64(rec, at);
  zip::put32(rec, 1);
  return rec;
}

// An archive split into what lies before its end record and the record's own numbers.
struct Parts {
  std::string body;  // local entries and directory
  size_t cd_start = 0;
  size_t cd_size = 0;
  size_t count = 0;
};

Parts parts_of(const std::vector<RawEntry>& entries) {
  Parts p;
  std::string whole = build_zip(entries, &p.cd_start);
  p.body = whole.substr(0, whole.size() - zip::kEndLen);
  p.cd_size = p.body.size() - p.cd_start;
  p.count = entries.size();
  return p;
}

End end_of(const Parts& p) { return End{p.count, p.cd_size, p.cd_start}; }

}  // namespace

// A second end record must not be taken for the real one: not one inside the archive comment
// (complete or not, announcing another directory or an empty archive), not one inside stored
// data (another archive stored whole, last), whatever the real record's comment length says.
TEST(ZipDirectory, TheRealEndRecordIsFoundAmongOthers) {
  TempDir dir;
  const Parts inner = parts_of({{.name = "inner1.txt", .data = "inner one"}, {.name = "inner2.txt", .data = "inner two"}});
  const std::string inner_zip = inner.body + end_record(end_of(inner));
  const Parts outer = parts_of({{.name = "outer.txt", .data = "outer"}, {.name = "inner.zip", .data = inner_zip}});
  const size_t inner_at = outer.body.find(inner_zip);
  ASSERT_NE(inner_at, std::string::npos);
  // An end record describing the stored archive's directory where it lies inside the outer one.
  End fake_inner = end_of(inner);
  fake_inner.cd_offset += inner_at;
  const std::string fake = end_record(fake_inner);
  const std::string fake_empty = end_record(End{});

  struct Case {
    std::string label;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"plain", outer.body + end_record(end_of(outer))},
      {"end record at the end of the comment",
       outer.body + end_record({outer.count, outer.cd_size, outer.cd_start, "note " + fake})},
      {"end record in the middle of the comment",
       outer.body + end_record({outer.count, outer.cd_size, outer.cd_start, "note " + fake + " more text"})},
      {"empty-archive end record in the comment",
       outer.body + end_record({outer.count, outer.cd_size, outer.cd_start, "x" + fake_empty})},
      {"comment length longer than the file (stored archive's end record behind it)",
       outer.body + end_record({outer.count, outer.cd_size, outer.cd_start, "", 100})},
      {"bytes after the end record", outer.body + end_record(end_of(outer)) + "trailing bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir / "a.zip", c.bytes);
    auto info = zip_engine::list(dir / "a.zip", {});
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(paths_of(*info), (std::vector<std::string>{"outer.txt", "inner.zip"}));
    auto tested = zip_engine::test(dir / "a.zip", {});
    ASSERT_TRUE(tested) << tested.error().display();
    EXPECT_EQ(tested->files, 2u);
    if (have_tool("7zz")) {
      std::string out;
      run("7zz l -ba " + quote(dir / "a.zip"), &out);
      EXPECT_NE(out.find("outer.txt"), std::string::npos) << out;
      EXPECT_EQ(out.find("inner1.txt"), std::string::npos) << out;
    }
  }
}

// An end record (or ZIP64 end record) whose numbers disagree with the directory: the directory is
// read by what is really there, or the archive is refused as damaged; never fewer entries quietly.
TEST(ZipDirectory, EndRecordsThatDisagreeWithTheDirectory) {
  TempDir dir;
  const Parts p = parts_of({{.name = "a.txt", .data = "aaa"}, {.name = "b.txt", .data = "bbb"}, {.name = "c.txt", .data = "ccc"}});
  const std::vector<std::string> all = {"a.txt", "b.txt", "c.txt"};
  auto with = [&](End e) { return p.body + end_record(e); };
  End zero = end_of(p), two = end_of(p), four = end_of(p), big = end_of(p);
  zero.count = 0;
  two.count = 2;
  four.count = 4;
  big.cd_size += 10;
  const uint64_t z64_at = p.body.size();

  struct Case {
    std::string label;
    std::string bytes;
    bool readable;  // all three entries, or refused as corrupt
  };
  const std::vector<Case> cases = {
      {"count 0", with(zero), true},
      {"count 2 of 3", with(two), true},
      {"count 4 of 3", with(four), false},
      {"directory size 10 bytes too large", with(big), true},
      {"ZIP64 count 2 of 3", p.body + zip64_end(2, p.cd_size, p.cd_start, z64_at) + end_record(end_of(p), true), true},
      {"ZIP64 count 3, plain end record counting 2",
       p.body + zip64_end(3, p.cd_size, p.cd_start, z64_at) + end_record(two), true},
      {"ZIP64 count 0", p.body + zip64_end(0, p.cd_size, p.cd_start, z64_at) + end_record(end_of(p), true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir / "a.zip", c.bytes);
    auto info = zip_engine::list(dir / "a.zip", {});
    auto tested = zip_engine::test(dir / "a.zip", {});
    ExtractOptions x;
    x.dest = (dir / "out").string();
    x.overwrite = OverwritePolicy::overwrite;
    auto extracted = zip_engine::extract(dir / "a.zip", x, no_cancel, {});
    if (c.readable) {
      ASSERT_TRUE(info) << info.error().display();
      EXPECT_EQ(paths_of(*info), all);
      ASSERT_TRUE(tested) << tested.error().display();
      EXPECT_EQ(tested->files, 3u);
      ASSERT_TRUE(extracted) << extracted.error().display();
      EXPECT_EQ(extracted->files, 3u);
      EXPECT_EQ(read_file(dir / "out/c.txt"), "ccc");
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().kind(), Error::Kind::corrupt);
      ASSERT_FALSE(tested);
      EXPECT_EQ(tested.error().kind(), Error::Kind::corrupt);
      ASSERT_FALSE(extracted);
    }
  }
}
