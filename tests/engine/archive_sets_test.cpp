// Archives in several files and archives behind a program, read through the engine's front door:
// each must read exactly as the same archive whole (or as 7-Zip reads it), and nothing is copied.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "engine.h"
#include "input/volume.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

CancelFlag no_cancel{false};

// Files (content) and folders ("/") under root, by relative path.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    tree[rel] = e.is_directory() ? "/" : read_file(e.path());
  }
  return tree;
}

std::map<std::string, std::string> make_tree(const fs::path& root) {
  write_file(root / "text.txt", sample(300000, 21));
  write_file(root / "random.bin", sample(200000, 22, false));  // crosses every 64 KiB part boundary
  write_file(root / "sub/中文.txt", sample(5000, 23));
  write_file(root / "sub/empty.txt", "");
  return tree_of(root);
}

using Row = std::tuple<std::string, bool, uint64_t, std::optional<uint32_t>, int64_t>;
std::vector<Row> rows(const ArchiveInfo& info) {
  std::vector<Row> out;
  for (const auto& e : info.entries) out.emplace_back(e.path, e.is_dir, e.size, e.crc, e.modified);
  std::sort(out.begin(), out.end());
  return out;
}

// The listing of `path` as rows, and its extracted tree; a failure shows as the error text.
struct Reading {
  std::string error;
  Format format = Format::unknown;
  std::vector<Row> rows;
  std::map<std::string, std::string> tree;
};
Reading read_through_engine(const fs::path& path, const fs::path& dest) {
  Reading r;
  auto info = list(path, {});
  if (!info) return Reading{info.error().display()};
  r.format = info->format;
  r.rows = rows(*info);
  if (auto tested = test(path, {}); !tested) return Reading{tested.error().display()};
  ExtractOptions x;
  x.dest = dest.string();
  auto done = extract(path, x, no_cancel, {});
  if (!done) return Reading{done.error().display()};
  r.tree = tree_of(dest);
  return r;
}

class ArchiveSets : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"7zz", "zip", "tar"})
      if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
    files_ = make_tree(dir_ / "src");
  }
  fs::path make(const std::string& command, const std::string& name) {
    EXPECT_EQ(run("cd " + quote(dir_ / "src") + " && " + command + " >/dev/null 2>&1"), 0) << command;
    return dir_ / name;
  }
  TempDir dir_;
  std::map<std::string, std::string> files_;
};

}  // namespace

TEST_F(ArchiveSets, SplitVolumesReadAsTheWholeArchive) {
  struct Case {
    const char* name;
    const char* command;
    Format format;
  };
  const Case cases[] = {
      {"a.7z", "7zz a -mx1 ../a.7z .", Format::sevenz},
      {"a.zip", "zip -qr ../a.zip .", Format::zip},
      {"a.tar.gz", "tar -czf ../a.tar.gz .", Format::tar_gz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path whole = make(c.command, c.name);
    fs::create_directories(dir_ / "split");
    fs::path cut = dir_ / "split" / c.name;
    fs::copy_file(whole, cut);
    auto parts = split(cut, 65536, no_cancel);
    ASSERT_TRUE(parts.ok());
    ASSERT_GE(parts->size(), 3u);
    Reading want = read_through_engine(whole, dir_ / (std::string(c.name) + ".whole"));
    ASSERT_EQ(want.error, "");
    EXPECT_EQ(want.format, c.format);
    EXPECT_EQ(want.tree, files_);
    // Through the first, a middle and the last part alike.
    for (const fs::path& part : {parts->front(), (*parts)[1], parts->back()}) {
      Reading got = read_through_engine(part, dir_ / (part.filename().string() + ".out"));
      ASSERT_EQ(got.error, "") << part;
      EXPECT_EQ(got.format, want.format);
      EXPECT_EQ(got.rows, want.rows);
      EXPECT_EQ(got.tree, files_);
    }
    // A missing middle part keeps the set from opening, naming the part.
    fs::remove((*parts)[1]);
    auto missing = list(parts->front(), {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "缺少第 2 卷，无法合并：" + (dir_ / "split" / c.name).string());
    for (const auto& p : *parts) fs::remove(p);
  }
}

TEST_F(ArchiveSets, SpannedZipReadsThroughAnyPart) {
  fs::create_directories(dir_ / "span");
  fs::path last = make("zip -qr -s 64k ../span/a.zip .", "span/a.zip");
  ASSERT_TRUE(fs::exists(dir_ / "span/a.z03"));
  for (const char* part : {"a.zip", "a.z01", "a.z03"}) {
    Reading got = read_through_engine(dir_ / "span" / part, dir_ / (std::string(part) + ".out"));
    ASSERT_EQ(got.error, "") << part;
    EXPECT_EQ(got.format, Format::zip);
    EXPECT_EQ(got.tree, files_) << part;
  }
  // A set is only read: an update would rewrite one part as a whole archive.
  UpdateOptions edit;
  edit.path = last.string();
  edit.remove = {0};
  EXPECT_EQ(update(edit, no_cancel, {}).error().display(), "不支持的格式：分卷压缩包只能读取，不能修改");
  // Without its last part the set cannot be read; without a middle one neither.
  const auto parts = std::distance(fs::directory_iterator(dir_ / "span"), {});
  fs::rename(last, dir_ / "a.zip.away");
  EXPECT_EQ(list(dir_ / "span/a.z01", {}).error().display(),
            "缺少第 " + std::to_string(parts) + " 卷，无法合并：" + last.string());
  fs::rename(dir_ / "a.zip.away", last);
  fs::remove(dir_ / "span/a.z02");
  auto gap = list(last, {});
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.error().kind(), Error::Kind::corrupt);
}

std::string le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A 64-bit macOS program of one 8 KiB segment, whose image holds a RAR marker the search must
// not take for the archive.
std::string macho_thin() {
  std::string image = le(0xFEEDFACF, 4) + le(0x01000007, 4) + le(3, 4) + le(2, 4) + le(1, 4) + le(72, 4) + le(0, 8);
  image += le(0x19, 4) + le(72, 4) + std::string("__TEXT") + std::string(10, '\0') + le(0, 8) + le(8192, 8) + le(0, 8) +
           le(8192, 8) + le(5, 4) + le(5, 4) + le(0, 4) + le(0, 4);
  image += "Rar!\x1A\x07";
  image.resize(8192, '\x90');
  return image;
}

// A universal macOS program of two 4 KiB slices.
std::string macho_fat() {
  std::string image = be32(0xCAFEBABE) + be32(2);
  image += be32(0x01000007) + be32(3) + be32(4096) + be32(4096) + be32(12);
  image += be32(0x0100000C) + be32(0) + be32(8192) + be32(4096) + be32(14);
  image.resize(12288, '\xCC');
  return image;
}

TEST_F(ArchiveSets, ProgramsCarryingAnArchive) {
  const fs::path program = "/bin/true";
  ASSERT_TRUE(fs::exists(program));
  const fs::path rar = fs::path(VX_CORPUS_DIR) / "rar/rar3-subdirs.rar";
  const std::pair<const char*, fs::path> cases[] = {
      {"7z", make("7zz a -mx1 ../a.7z .", "a.7z")},
      {"zip", make("zip -qr ../a.zip .", "a.zip")},
      {"rar", rar},
  };
  // Linux, macOS (thin and universal) programs, and a stub of no kind we know (zeros, then text).
  const std::pair<const char*, std::string> stubs[] = {
      {"elf", read_file(program)},
      {"macho", macho_thin()},
      {"fat", macho_fat()},
      {"data", std::string(100000, '\0') + std::string(3000, 't')},
  };
  for (const auto& [label, archive] : cases) {
    Reading want = read_through_engine(archive, dir_ / (std::string(label) + ".whole"));
    ASSERT_EQ(want.error, "");
    for (const auto& [kind, stub] : stubs) {
      SCOPED_TRACE(std::string(label) + " behind " + kind);
      fs::path sfx = dir_ / (std::string(label) + "-" + kind + ".sfx");
      write_file(sfx, stub + read_file(archive));
      Reading got = read_through_engine(sfx, dir_ / (std::string(label) + "-" + kind + ".out"));
      ASSERT_EQ(got.error, "");
      EXPECT_EQ(got.format, want.format);
      EXPECT_EQ(probe(sfx), want.format);  // what it carries, not "unknown"
      EXPECT_EQ(got.rows, want.rows);
      EXPECT_EQ(got.tree, want.tree);
    }
  }
  // Made by other programs: RAR 3 and RAR 5 behind a stub of zeros.
  for (const auto& [sfx, whole] : {std::pair{"rar5-crc.sfx", "rar5-crc.rar"}, std::pair{"rar3-seektest.sfx", "seektest.rar"}}) {
    SCOPED_TRACE(sfx);
    const fs::path corpus = fs::path(VX_CORPUS_DIR) / "rar";
    EXPECT_EQ(probe(corpus / sfx), Format::rar);
    Reading got = read_through_engine(corpus / sfx, dir_ / (std::string(sfx) + ".out"));
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.rows, read_through_engine(corpus / whole, dir_ / (std::string(whole) + ".out")).rows);
  }
  // Behind a stub of no known kind, a signature must hold in full: a 7z start header with a bad
  // CRC, a RAR marker without its main header, a ZIP local header without an end record.
  std::string start = read_file(dir_ / "a.7z").substr(0, 32);
  start[10] ^= 1;
  for (const std::string& fake : {start, std::string("Rar!\x1A\x07\x01\x00", 8) + std::string(40, 'x'),
                                   read_file(dir_ / "a.zip").substr(0, 4000)}) {
    write_file(dir_ / "fake.sfx", std::string(5000, '\0') + fake + std::string(5000, '\0'));
    EXPECT_EQ(probe(dir_ / "fake.sfx"), Format::unknown);
    EXPECT_EQ(list(dir_ / "fake.sfx", {}).error().display(), "不支持的格式：无法识别的压缩包格式");
  }
  // A program with nothing behind it is no archive, whatever its image holds.
  write_file(dir_ / "plain", read_file(program));
  EXPECT_EQ(list(dir_ / "plain", {}).error().display(), "不支持的格式：无法识别的压缩包格式");
  EXPECT_EQ(list(program, {}).error().display(), "不支持的格式：无法识别的压缩包格式");
  // The same for a Windows program: the sample's stub alone (its 7z archive starts at byte 214016).
  write_file(dir_ / "stub.exe", read_file(fs::path(VX_CORPUS_DIR) / "wild/7Zip.LZMA2.exe").substr(0, 214016));
  EXPECT_EQ(list(dir_ / "stub.exe", {}).error().display(), "不支持的格式：无法识别的压缩包格式");
}

// Sets and self-extracting programs made by other programs, read as 7-Zip reads them.
TEST_F(ArchiveSets, WildSamplesReadAsSevenZipReadsThem) {
  const fs::path wild = fs::path(VX_CORPUS_DIR) / "wild";
  // 7-Zip opens a split set only through its first part; Vellox through any.
  const std::pair<const char*, const char*> cases[] = {
      {"Infozip.nocomp.multi.zip", "Infozip.nocomp.multi.zip"}, {"Infozip.nocomp.multi.z01", "Infozip.nocomp.multi.zip"},
      {"WinZip26.nocomp.multi.zip", "WinZip26.nocomp.multi.zip"}, {"Original.7z.001", "Original.7z.001"},
      {"Original.7z.004", "Original.7z.001"},                    {"7Zip.LZMA2.exe", "7Zip.LZMA2.exe"},
  };
  for (const auto& [name, oracle_name] : cases) {
    SCOPED_TRACE(name);
    fs::path oracle = dir_ / (std::string(name) + ".7zz");
    fs::create_directories(oracle);
    ASSERT_EQ(run("7zz x -y -o" + quote(oracle) + " " + quote(wild / oracle_name) + " >/dev/null 2>&1"), 0);
    Reading got = read_through_engine(wild / name, dir_ / (std::string(name) + ".out"));
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.tree, tree_of(oracle));
  }
}
