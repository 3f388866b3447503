// A cancel that has arrived stops an extraction before its next entry, whatever kind the entry is:
// folders and skipped entries (links) make no copy loop run, so only the check made before each
// entry stops them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "pipeline/ordered_files.h"
#include "support/scratch.h"
#include "support/tools.h"

using namespace vellox;
using namespace vellox::testing;
namespace fs = std::filesystem;

namespace {

int python(const std::string& script) {
  return std::system(("python3 -c \"" + script + "\" >/dev/null 2>&1 </dev/null").c_str());
}

}  // namespace

TEST(Cancel, ACancelledExtractionOfFoldersAndLinksMakesNothing) {
  if (!have_tool("python3")) GTEST_SKIP() << "needs python3";
  Scratch s;
  const std::string zip = (s / "a.zip").string(), tar = (s / "a.tar").string();
  // Links only, then folders only: neither kind reaches the copy loop.
  ASSERT_EQ(python("import zipfile\n"
                   "z=zipfile.ZipFile('" + zip + "','w')\n"
                   "for n in ('l1','l2','l3'):\n"
                   " i=zipfile.ZipInfo(n);i.create_system=3;i.external_attr=0o120777<<16;z.writestr(i,'target')\n"
                   "z.close()"),
            0);
  ASSERT_EQ(python("import tarfile\n"
                   "t=tarfile.open('" + tar + "','w')\n"
                   "for n in ('l1','l2','l3'):\n"
                   " i=tarfile.TarInfo(n);i.type=tarfile.SYMTYPE;i.linkname='target';t.addfile(i)\n"
                   "t.close()"),
            0);
  ASSERT_EQ(python("import zipfile\n"
                   "z=zipfile.ZipFile('" + (s / "d.zip").string() + "','w')\n"
                   "for n in ('d1/','d2/','d3/'): z.writestr(n,'')\n"
                   "z.close()"),
            0);
  ASSERT_EQ(python("import tarfile\n"
                   "t=tarfile.open('" + (s / "d.tar").string() + "','w')\n"
                   "for n in ('d1','d2','d3'):\n"
                   " i=tarfile.TarInfo(n);i.type=tarfile.DIRTYPE;i.mode=0o755;t.addfile(i)\n"
                   "t.close()"),
            0);
  for (const char* name : {"a.zip", "a.tar", "d.zip", "d.tar"}) {
    SCOPED_TRACE(name);
    CancelFlag cancel{true};
    ExtractOptions x;
    x.dest = (s / (std::string(name) + ".out")).string();
    auto out = extract(s / name, x, cancel, {});
    if (out) {
      ADD_FAILURE() << "finished with " << out->warnings.size() << " warnings after the cancel";
      continue;
    }
    EXPECT_EQ(out.error().kind(), Error::Kind::cancelled);
    EXPECT_TRUE(!fs::exists(x.dest) || fs::is_empty(x.dest));
  }
}

// The same holds one level down, for every extraction that names its entries through OrderedFiles:
// after a cancel it makes no folder and chooses no file, however the caller's loop is written.
TEST(Cancel, OrderedFilesMakeNothingAfterACancel) {
  Scratch s;
  auto disk = DiskWriter::open(s / "out", OverwritePolicy::overwrite);
  ASSERT_TRUE(disk) << disk.error().display();
  CancelFlag cancel{false};
  std::atomic<uint64_t> written{0};
  OrderedFiles files(*disk, 1, cancel, written, {});
  std::vector<std::string> warnings;
  auto before = disk->admit("before/", warnings);
  ASSERT_TRUE(before);
  ASSERT_TRUE(files.make_folder(*before, warnings));
  cancel = true;
  auto folder = disk->admit("after/", warnings);
  auto file = disk->admit("after.txt", warnings);
  ASSERT_TRUE(folder && file);
  auto made = files.make_folder(*folder, warnings);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), Error::Kind::cancelled);
  auto chosen = files.create_file(*file, warnings);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().kind(), Error::Kind::cancelled);
  EXPECT_TRUE(fs::is_directory(s / "out/before"));
  EXPECT_FALSE(fs::exists(s / "out/after"));
  EXPECT_TRUE(warnings.empty());
}
