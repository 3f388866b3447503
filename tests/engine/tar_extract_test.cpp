// Extraction of tar archives large enough for small files to be written on the workers, against
// extracting the entries one call at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <vector>

#include "support/one_by_one.h"
#include "formats/tar/engine.h"
#include "tar_test_util.h"

using namespace vellox;
using namespace vxtest;
using namespace vellox::testing;

namespace {

CancelFlag no_cancel{false};

// A member of the archive: a file with its bytes, or a folder ("dir").
struct Member {
  std::string name;
  std::string data;
  bool dir = false;
};

// Writes a ustar archive of the members, in order (duplicates and all), with Python's tarfile.
fs::path make_tar(const fs::path& work, const std::string& name, const std::vector<Member>& members) {
  fs::path dir = work / (name + ".parts");
  std::string script = "import tarfile,io\nt=tarfile.open('" + (work / name).string() + "','w',format=tarfile.USTAR_FORMAT)\n";
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (m.dir) {
      script += "i=tarfile.TarInfo('" + m.name + "');i.type=tarfile.DIRTYPE;i.mode=0o755;t.addfile(i)\n";
      continue;
    }
    fs::path part = dir / std::to_string(i);
    write_file(part, m.data);
    script += "d=open('" + part.string() + "','rb').read();i=tarfile.TarInfo('" + m.name +
              "');i.size=len(d);t.addfile(i,io.BytesIO(d))\n";
  }
  script += "t.close()\n";
  write_file(dir / "make.py", script);
  EXPECT_TRUE(run("python3 " + shell_quote((dir / "make.py").string())));
  return work / name;
}

// tar_engine::extract of one plain tar, for the one-by-one reference.
Extract tar_extract(const fs::path& archive) {
  return [archive](const ExtractOptions& o, const ProgressSink& p) {
    return tar_engine::extract(archive, Format::tar, o, no_cancel, p);
  };
}

// Small files around the cases that must wait for the files before them: the same name again,
// a file where a folder goes and the reverse, a name that exists already, one large file.
std::vector<Member> clashing_members() {
  std::vector<Member> m;
  for (int i = 0; i < 12; ++i) m.push_back({"d/f" + std::to_string(i) + ".bin", payload(30000 + i * 100, i)});
  m.push_back({"same.txt", payload(40000, 50)});
  m.push_back({"same.txt", payload(41000, 51)});
  m.push_back({"old.txt", payload(20000, 52)});
  m.push_back({"x", payload(25000, 53)});
  m.push_back({"x/inside.txt", payload(26000, 54)});
  m.push_back({"y", "", true});
  m.push_back({"y", payload(27000, 55)});
  m.push_back({"big.bin", payload(1500000, 56)});
  for (int i = 0; i < 12; ++i) m.push_back({"e/g" + std::to_string(i) + ".bin", payload(28000, 60 + i)});
  m.push_back({"empty.txt", ""});
  return m;
}

// What extracting clashing_members() under overwrite leaves, `old` for old.txt until its member
// comes: the members in order, the last of a name winning, but for the two that meet a path of the
// other kind ("x/inside.txt" below the file x, the file y where the folder y is), which are skipped
// with a warning; up to the member named `damaged`, if any, which ends the extraction.
Expected clashing_expected(const std::vector<Member>& m, const std::string& damaged = "") {
  Expected e;
  e.warnings = {"跳过路径冲突的条目 x/inside.txt：x 不是目录", "跳过路径冲突的条目 y：y 是一个目录"};
  if (!damaged.empty()) e.error = "归档已损坏：数据已损坏：" + damaged;
  for (const Member& member : m) {
    if (member.name == damaged) break;
    if (member.dir || member.name == "x/inside.txt" || member.name == "y") continue;
    e.files[member.name] = member.data;
  }
  return e;
}

}  // namespace

TEST(TarExtractInParallel, NamesClashesAndWarningsAsOneByOne) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
  Scratch scratch;
  auto members = clashing_members();
  fs::path archive = make_tar(scratch.path(), "clash.tar", members);
  expect_same_as_one_by_one(tar_extract(archive), members.size(), scratch.path(), {{"old.txt", "there before"}},
                            clashing_expected(members));
}

TEST(TarExtractInParallel, DamageWinsInArchiveOrder) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
  Scratch scratch;
  auto members = clashing_members();
  fs::path whole = make_tar(scratch.path(), "whole.tar", members);
  // Cut the archive inside the data of a file two thirds of the way in.
  std::string bytes = read_file(whole);
  fs::path cut = scratch.path() / "cut.tar";
  write_file(cut, bytes.substr(0, bytes.size() * 2 / 3 + 700));
  expect_same_as_one_by_one(tar_extract(cut), members.size(), scratch.path(), {}, clashing_expected(members, "big.bin"));
}

TEST(TarExtractInParallel, HardLinksMeetTheirTargetsWritten) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
  Scratch scratch;
  fs::path src = scratch.path() / "src";
  for (int i = 0; i < 20; ++i) write_file(src / ("f" + std::to_string(i)), payload(30000, i));
  ASSERT_TRUE(run("cd " + shell_quote(src.string()) + " && ln f3 link3 && mkdir z && ln f17 z/link17 && tar -cf ../links.tar f* link3 z"));
  ExtractOptions o = extract_to(scratch.path() / "out");
  auto r = tar_engine::extract(scratch.path() / "links.tar", Format::tar, o, no_cancel, {});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->files, 22u);
  EXPECT_TRUE(r->warnings.empty());
  EXPECT_EQ(files_below(o.dest), files_below(src));
}

TEST(TarExtractInParallel, SmallSparseFilesKeepTheirHoles) {
  Scratch scratch;
  fs::path src = scratch.path() / "src";
  write_file(src / "filler.bin", payload(400000, 1));
  ASSERT_TRUE(run("cd " + shell_quote(src.string()) +
                  " && truncate -s 900000 s.img && printf first | dd of=s.img bs=1 seek=100000 conv=notrunc status=none"
                  " && printf second | dd of=s.img bs=1 seek=800000 conv=notrunc status=none"));
  for (const char* format : {"gnu", "pax"}) {
    SCOPED_TRACE(format);
    fs::path archive = scratch.path() / (std::string(format) + ".tar");
    ASSERT_TRUE(run("cd " + shell_quote(src.string()) + " && tar --sparse --format=" + format + " -cf " +
                    shell_quote(archive.string()) + " filler.bin s.img"));
    ExtractOptions o = extract_to(scratch.path() / format);
    auto r = tar_engine::extract(archive, Format::tar, o, no_cancel, {});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(files_below(o.dest), files_below(src));
    struct stat st {};
    ASSERT_EQ(::stat((fs::path(o.dest) / "s.img").c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 100000u);  // written as holes
  }
}
