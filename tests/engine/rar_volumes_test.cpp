// RAR volume sets made by WinRAR 2 to 5 (new and old naming, solid, encrypted headers): found
// from any volume, listed and extracted whole, a missing volume named, a stranger refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "formats/rar/volumes.h"
#include "formats/rar/engine.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace vellox;

namespace {

// Volume sets and their original files are read from the wild corpus.
const fs::path kWild = fs::path(VX_CORPUS_DIR) / "wild";

// A missing file gives an empty string rather than an error, so a comparison with it simply fails.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The contents every set holds; the text file is stored with CRLF line ends.
std::string original(const std::string& name) {
  // u8path is needed so that the Cyrillic name in kFiles is read as UTF-8 on every platform.
  std::string bytes = read_file(kWild / "original" / fs::u8path(name));
  if (name != "тест.txt") return bytes;
  std::string crlf;
  for (char c : bytes) {
    // Each LF gets a CR in front of it: "a\nb" becomes "a\r\nb". Only the text file is changed.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

const std::vector<std::string> kFiles = {"exe/test.exe", "jpg/test.jpg", "тест.txt"};

// Copies the volumes named into a folder.
void copy_set(const fs::path& to, const std::vector<std::string>& names) {
  for (const auto& n : names) fs::copy_file(kWild / n, to / n);
}

std::vector<std::string> volumes(const std::string& stem, int count, int digits = 2) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    std::string n = std::to_string(i);
    // The number is padded with zeros to the given width. For stem "x", i = 3 and width 2 this
    // gives "x.part03.rar". The min keeps the pad at zero instead of wrapping when the number is
    // wider than the width.
    out.push_back(stem + ".part" + std::string(size_t(digits) - std::min<size_t>(n.size(), size_t(digits)), '0') + n + ".rar");
  }
  return out;
}

struct Set {
  std::vector<std::string> files;
  std::string middle;    // a volume other than the first
  std::string password;  // empty: none
  std::string folder;    // where the members lie inside the archive
};

// Each set is opened from its first volume and from its middle volume, both named in the entry.
// Only the encrypted set has a password; only the solid set keeps its files in a folder.
const std::vector<Set> kSets = {
    {volumes("Rar.multi", 6), "Rar.multi.part03.rar", "", ""},
    {volumes("Rar.multi.solid", 6), "Rar.multi.solid.part05.rar", "", "Rar.multi.solid/"},
    {volumes("Rar4.multi", 7), "Rar4.multi.part07.rar", "", ""},
    {volumes("Rar5.multi", 6), "Rar5.multi.part02.rar", "", ""},
    {{"Rar2.multi.rar", "Rar2.multi.r00", "Rar2.multi.r01", "Rar2.multi.r02", "Rar2.multi.r03", "Rar2.multi.r04",
      "Rar2.multi.r05"},
     "Rar2.multi.r03", "", ""},
    {volumes("Rar.EncryptedParts", 6), "Rar.EncryptedParts.part04.rar", "test", ""},
};

}  // namespace

TEST(RarVolumeNames, FindTheSetBesideAnyVolume) {
  struct Case {
    std::vector<std::string> present;
    std::string given;
    std::vector<std::string> expected;  // by position, "" where missing; empty: not a volume name
  };
  const Case cases[] = {
      {{"a.part1.rar", "a.part2.rar", "a.part3.rar", "ab.part4.rar", "a.part5.zip"}, "a.part2.rar",
       {"a.part1.rar", "a.part2.rar", "a.part3.rar"}},
      {{"b.part001.rar", "b.part003.rar"}, "b.part003.rar", {"b.part001.rar", "", "b.part003.rar"}},
      {{"C.PART1.RAR", "C.PART2.RAR"}, "C.PART1.RAR", {"C.PART1.RAR", "C.PART2.RAR"}},
      {{"c.rar", "c.r00", "c.r01", "c.r03", "d.r02"}, "c.r01", {"c.rar", "c.r00", "c.r01", "", "c.r03"}},
      {{"e.r00"}, "e.r00", {"", "e.r00"}},
      // A self-extracting set's program is its first volume, unless a real first volume is there.
      {{"s.part1.exe", "s.part2.rar"}, "s.part2.rar", {"s.part1.exe", "s.part2.rar"}},
      {{"t.exe", "t.r00"}, "t.r00", {"t.exe", "t.r00"}},
      {{"u.exe", "u.rar", "u.r00"}, "u.r00", {"u.rar", "u.r00"}},
      {{"v.part2.exe", "v.part1.rar"}, "v.part1.rar", {"v.part1.rar"}},
      {{"plain.zip"}, "plain.zip", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    vellox::testing::Scratch dir;
    for (const auto& n : c.present) dir.write(n, "x");
    // The result is ordered by volume position, with empty paths for gaps. A name that is not a
    // volume name gives an empty vector.
    auto paths = rar::rar_volume_paths(dir / c.given);
    std::vector<std::string> names;
    // Gaps become "" so the expected lists can show a missing position, as with b.part002.rar or
    // the .rar before e.r00.
    for (const auto& p : paths) names.push_back(p.empty() ? "" : p.filename().string());
    EXPECT_EQ(names, c.expected);
  }
  // Old naming runs on past .r99 to .s00.
  vellox::testing::Scratch dir;
  dir.write("f.rar", "x");
  dir.write("f.s00", "x");
  auto paths = rar::rar_volume_paths(dir / "f.rar");
  // One entry for f.rar, 100 for .r00 to .r99, then one for .s00: 102 in all. The gaps in between
  // are empty paths.
  ASSERT_EQ(paths.size(), 102u);
  // .s00 follows .r99 in the sequence.
  EXPECT_EQ(paths[101].filename(), "f.s00");
}

TEST(RarVolumeSets, ListAndExtractTheWholeSetFromAnyVolume) {
  for (const Set& s : kSets) {
    // Both the first volume and a later one must give the whole set.
    for (const std::string& given : {s.files.front(), s.middle}) {
      SCOPED_TRACE(given);
      OpenOptions open;
      if (!s.password.empty()) open.password = s.password;
      auto info = rar_engine::list(kWild / given, open);
      ASSERT_TRUE(info.ok()) << info.error().display();
      std::vector<std::string> files;
      uint64_t total = 0;
      for (const auto& e : info->entries)
        if (!e.is_dir) {
          files.push_back(e.path);
          total += e.size;
        }
      // Sorted so the check does not depend on the order members have in the archive.
      std::sort(files.begin(), files.end());
      std::vector<std::string> expected;
      for (const auto& f : kFiles) expected.push_back(s.folder + f);
      EXPECT_EQ(files, expected);

      vellox::testing::Scratch out;
      ExtractOptions x;
      x.dest = out.path().string();
      // Empty when the set has no password, just as in open.
      x.password = open.password;
      CancelFlag cancel{false};
      Progress last;
      auto done = rar_engine::extract(kWild / given, x, cancel, [&](const Progress& p) { last = p; });
      ASSERT_TRUE(done.ok()) << done.error().display();
      EXPECT_EQ(done->files, 3u);
      // The progress total must cover every byte the listing counted, including data that spans
      // several volumes.
      EXPECT_EQ(last.bytes_total, total);
      EXPECT_EQ(last.bytes_done, total);
      for (const auto& f : kFiles) EXPECT_EQ(read_file(out / fs::u8path(s.folder + f)), original(f)) << f;
    }
  }
}

// A self-extracting set's first volume is a program with the archive appended (name.part1.exe,
// or name.exe in the old naming); the set opens from the program and from any other volume.
TEST(RarVolumeSets, SelfExtractingSetsStartWithTheProgram) {
  struct Case {
    std::vector<std::string> files;
    std::string program;  // the name the first volume takes
    std::string middle;
  };
  const Case cases[] = {
      {volumes("Rar5.multi", 6), "Rar5.multi.part1.exe", "Rar5.multi.part03.rar"},
      {volumes("Rar4.multi", 7), "Rar4.multi.part01.exe", "Rar4.multi.part07.rar"},
      {{"Rar2.multi.rar", "Rar2.multi.r00", "Rar2.multi.r01", "Rar2.multi.r02", "Rar2.multi.r03", "Rar2.multi.r04",
        "Rar2.multi.r05"},
       "Rar2.multi.exe", "Rar2.multi.r02"},
  };
  // Any program's bytes will do as the stub. /bin/true is only used for its contents.
  const std::string stub = read_file("/bin/true");
  for (const Case& c : cases) {
    vellox::testing::Scratch dir;
    // Every volume except the first is copied unchanged. The first is replaced by the program
    // written next.
    copy_set(dir.path(), {c.files.begin() + 1, c.files.end()});
    // The stub followed by the first volume's bytes. For the Rar5 set the program is "part1" while
    // the other volumes are "part01", and both must still be found.
    dir.write(c.program, stub + read_file(kWild / c.files.front()));
    for (const std::string& given : {c.program, c.middle}) {
      SCOPED_TRACE(given);
      auto info = vellox::list(dir / given, {});
      ASSERT_TRUE(info.ok()) << info.error().display();
      EXPECT_EQ(info->format, Format::rar);
      vellox::testing::Scratch out;
      ExtractOptions x;
      x.dest = out.path().string();
      CancelFlag cancel{false};
      auto done = vellox::extract(dir / given, x, cancel, {});
      ASSERT_TRUE(done.ok()) << done.error().display();
      EXPECT_EQ(done->files, 3u);
      for (const auto& f : kFiles) EXPECT_EQ(read_file(out / fs::u8path(f)), original(f)) << f;
    }
  }
}

TEST(RarVolumeSets, AMissingVolumeIsNamedAndTheRestStillExtracts) {
  struct Case {
    std::vector<std::string> files;
    std::string removed, given, password;
    std::string error;                   // extracting everything
    std::vector<std::string> readable;   // members wholly inside the volumes present
    std::string folder;                  // where the members lie inside the archive
  };
  const Case cases[] = {
      {volumes("Rar5.multi", 6), "Rar5.multi.part03.rar", "Rar5.multi.part05.rar", "",
       "缺少第 3 卷，无法解压 jpg/test.jpg", {"exe/test.exe", "тест.txt"}},
      {volumes("Rar4.multi", 7), "Rar4.multi.part04.rar", "Rar4.multi.part01.rar", "",
       "缺少第 4 卷，无法解压 jpg\\test.jpg", {"exe/test.exe", "тест.txt"}},
      {volumes("Rar.multi.solid", 6), "Rar.multi.solid.part03.rar", "Rar.multi.solid.part06.rar", "",
       "缺少第 3 卷，无法解压 Rar.multi.solid/exe/test.exe", {"тест.txt"}, "Rar.multi.solid/"},
      {{"Rar2.multi.rar", "Rar2.multi.r00", "Rar2.multi.r01", "Rar2.multi.r02", "Rar2.multi.r03", "Rar2.multi.r04",
        "Rar2.multi.r05"},
       "Rar2.multi.r01", "Rar2.multi.r04", "", "缺少第 3 卷，无法解压 jpg\\test.jpg", {"exe/test.exe", "тест.txt"}},
      {volumes("Rar.EncryptedParts", 6), "Rar.EncryptedParts.part03.rar", "Rar.EncryptedParts.part01.rar", "test",
       "缺少第 3 卷，无法解压 exe\\test.exe", {"тест.txt"}},
      // The set's first volume missing: what follows is read all the same.
      {volumes("Rar5.multi", 6), "Rar5.multi.part01.rar", "Rar5.multi.part04.rar", "",
       "缺少第 1 卷，无法解压 exe/test.exe", {"тест.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    vellox::testing::Scratch dir;
    std::vector<std::string> kept;
    // The set is copied without the removed volume, so the gap lies inside the set.
    for (const auto& f : c.files)
      if (f != c.removed) kept.push_back(f);
    copy_set(dir.path(), kept);
    ExtractOptions x;
    x.dest = (dir / "out").string();
    if (!c.password.empty()) x.password = c.password;
    CancelFlag cancel{false};
    auto all = rar_engine::extract(dir / c.given, x, cancel, {});
    ASSERT_FALSE(all.ok());
    // The number counts from 1 in set order. For the Rar2 set, .rar is 1, .r00 is 2 and .r01 is 3.
    // The Rar4, Rar2 and encrypted texts keep the backslashes the member names were stored with.
    EXPECT_EQ(all.error().display(), c.error);

    OpenOptions open;
    open.password = x.password;
    // The listing still succeeds with a volume missing; only extracting the cut member fails.
    auto info = rar_engine::list(dir / c.given, open);
    ASSERT_TRUE(info.ok()) << info.error().display();
    std::vector<uint64_t> wanted;
    std::vector<std::string> listed;
    for (const auto& e : info->entries) {
      if (e.is_dir) continue;
      listed.push_back(e.path);
      for (const auto& f : c.readable)
        if (e.path == c.folder + f) wanted.push_back(e.index);
    }
    // Every member is listed once, the one cut by the gap too.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
    ASSERT_EQ(wanted.size(), c.readable.size());
    x.dest = (dir / "part").string();
    // Only the members that lie wholly in the volumes present are asked for, and this extraction
    // must succeed.
    x.entries = wanted;
    auto some = rar_engine::extract(dir / c.given, x, cancel, {});
    ASSERT_TRUE(some.ok()) << some.error().display();
    for (const auto& f : c.readable) EXPECT_EQ(read_file(dir / "part" / fs::u8path(c.folder + f)), original(f)) << f;
  }
}

TEST(RarVolumeSets, AVolumeOfAnotherSetIsRefused) {
  struct Case {
    std::vector<std::string> files;
    std::string replaced, stranger, given;
  };
  // The strangers hold the same files, under the same names, at the same place in their sets.
  const Case cases[] = {
      {volumes("Rar4.multi", 7), "Rar4.multi.part03.rar", "Rar.multi.part03.rar", "Rar4.multi.part01.rar"},
      {volumes("Rar5.multi", 6), "Rar5.multi.part03.rar", "Rar.multi.solid.part03.rar", "Rar5.multi.part05.rar"},
      {volumes("Rar5.multi", 6), "Rar5.multi.part04.rar", "Rar4.multi.part04.rar", "Rar5.multi.part01.rar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stranger);
    vellox::testing::Scratch dir;
    for (const auto& f : c.files)
      fs::copy_file(kWild / (f == c.replaced ? c.stranger : f), dir / f);
    // The character just before ".rar" is the volume number: '3' from "part03.rar". This works
    // only for volumes 1 to 9.
    const std::string volume = c.replaced.substr(c.replaced.size() - 5, 1);
    // Both list and extract must refuse the set and name that volume, not fail later on bad data.
    const std::string refused = "归档已损坏：第 " + volume + " 卷不属于同一归档";
    auto info = rar_engine::list(dir / c.given, {});
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().kind(), Error::Kind::corrupt);
    EXPECT_EQ(info.error().display(), refused);
    ExtractOptions x;
    x.dest = (dir / "out").string();
    CancelFlag cancel{false};
    auto done = rar_engine::extract(dir / c.given, x, cancel, {});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().display(), refused);
  }
}

TEST(RarVolumeSets, PasswordsAndCancellation) {
  const fs::path encrypted = kWild / "Rar.EncryptedParts.part03.rar";
  OpenOptions none, wrong;
  wrong.password = "wrong";
  // Called on a middle volume of the encrypted set. Without a password even listing fails.
  EXPECT_EQ(rar_engine::list(encrypted, none).error().display(), "需要密码");
  EXPECT_EQ(rar_engine::list(encrypted, wrong).error().display(), "密码错误");

  // Cancelled from the progress of the first member, the extraction stops inside the set.
  vellox::testing::Scratch out;
  ExtractOptions x;
  x.dest = out.path().string();
  CancelFlag cancel{false};
  int calls = 0;
  // Each progress report raises the flag, so the first report should already stop the extraction.
  auto r = rar_engine::extract(kWild / "Rar5.multi.part03.rar", x, cancel, [&](const Progress&) {
    ++calls;
    cancel.store(true);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::cancelled);
  // At most two reports. The extraction stops inside the set instead of running on through the
  // rest of its volumes.
  EXPECT_LE(calls, 2);  // the progress of the first write, perhaps the end of the first member
}
