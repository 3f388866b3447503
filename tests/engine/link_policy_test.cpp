// One link policy for every format: a symbolic link whose target stays inside the destination is
// made as a link, one that leaves it (absolute, or climbing out) is skipped with a warning, and
// nothing is ever written through a link that extraction made.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine.h"
#include "support/rar_builder.h"
#include "support/scratch.h"
#include "support/tools.h"

using namespace vellox;
using namespace vellox::testing;
namespace fs = std::filesystem;

namespace {

// Runs the command with its output and input discarded and returns std::system's raw status, so
// only a command that ran and exited 0 compares equal to 0.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

// The links every archive holds, and what each becomes.
struct Link {
  const char* path;
  const char* target;
  // True only when the target, resolved from the link's own folder, stays inside the destination:
  // dir/up goes up to the destination and back into dir, while dir/sneak goes into sub, back to
  // dir, to the destination, then one level above it.
  bool made;
};
constexpr Link kLinks[] = {
    {"dir/inside", "file.txt", true},
    {"dir/up", "../dir/file.txt", true},
    {"linkdir", "dir", true},
    {"escape", "../outside.txt", false},
    {"abs", "/etc/passwd", false},
    {"dir/sneak", "sub/../../../outside.txt", false},
};

// Builds a Python prelude that imports `module` and defines `links` as (path, target) pairs from
// kLinks. The script runs inside double quotes under `python3 -c`, so it uses only single quotes.
std::string python_links(const char* module) {
  std::string list;
  for (const Link& l : kLinks) list += std::string("('") + l.path + "','" + l.target + "'),";
  return std::string("import ") + module + "\nlinks=[" + list + "]\n";
}

// ZIP and tar can also hold an entry behind a link they made before it: "linkdir/new.txt".
void make_zip(const fs::path& archive) {
  // Mode 0o120777 in the high 16 bits of external_attr, with create_system 3 (Unix), marks an
  // entry as a symbolic link whose stored data is its target.
  std::string script = python_links("zipfile") +
                       "z=zipfile.ZipFile('" + archive.string() + "','w')\n"
                       "z.writestr('dir/','');z.writestr('dir/file.txt','data')\n"
                       "for n,t in links:\n"
                       " i=zipfile.ZipInfo(n);i.create_system=3;i.external_attr=0o120777<<16;z.writestr(i,t)\n"
                       "z.writestr('linkdir/new.txt','through')\n"
                       "z.close()";
  // A failed ASSERT here returns only from this helper; the test checks HasFatalFailure
  // afterwards.
  ASSERT_EQ(sh("python3 -c \"" + script + "\""), 0);
}

// `mode` is tarfile's open mode: "w" for plain tar, "w:gz" for gzip.
void make_tar(const fs::path& archive, const char* mode) {
  std::string script = python_links("tarfile, io") +
                       "t=tarfile.open('" + archive.string() + "','" + mode + "')\n"
                       "d=tarfile.TarInfo('dir');d.type=tarfile.DIRTYPE;d.mode=0o755;t.addfile(d)\n"
                       "def put(n,b):\n"
                       " i=tarfile.TarInfo(n);i.size=len(b);t.addfile(i,io.BytesIO(b))\n"
                       "put('dir/file.txt',b'data')\n"
                       "for n,l in links:\n"
                       " i=tarfile.TarInfo(n);i.type=tarfile.SYMTYPE;i.linkname=l;t.addfile(i)\n"
                       "put('linkdir/new.txt',b'through')\n"
                       "t.close()";
  ASSERT_EQ(sh("python3 -c \"" + script + "\""), 0);
}

// 7zz archives a real tree, and -snl stores links as links. linkdir is a link on disk, so
// linkdir/new.txt cannot be added, and this case holds no entry behind a link.
void make_7z(const fs::path& archive, const fs::path& tree) {
  fs::create_directories(tree / "dir");
  std::ofstream(tree / "dir/file.txt") << "data";
  for (const Link& l : kLinks) fs::create_symlink(l.target, tree / l.path);
  ASSERT_EQ(sh("cd '" + tree.string() + "' && 7zz a -snl '" + archive.string() + "' dir linkdir escape abs"), 0);
}

void make_rar5(const fs::path& archive) {
  std::vector<Rar5Member> members = {{"dir", "", true}, {"dir/file.txt", "data"}};
  for (const Link& l : kLinks) members.push_back({l.path, "", false, l.target});
  members.push_back({"linkdir/new.txt", "through"});
  std::ofstream(archive, std::ios::binary) << rar5(members);
}

}  // namespace

TEST(LinkPolicy, LinksInsideAreMadeOthersSkippedNothingWrittenThrough) {
  if (!have_tool("python3") || !have_tool("7zz")) GTEST_SKIP() << "needs python3 and 7zz";
  Scratch s;
  struct Case {
    const char* name;
    bool through_entry;  // the archive holds linkdir/new.txt
  };
  // through_entry is false only for 7z, whose tree cannot hold linkdir/new.txt.
  for (const Case& c : {Case{"a.zip", true}, Case{"a.tar", true}, Case{"a.tar.gz", true}, Case{"a.7z", false},
                        Case{"a.rar", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path archive = s / c.name;
    const std::string ext = archive.extension().string();
    if (ext == ".zip") make_zip(archive);
    if (std::string(c.name) == "a.tar") make_tar(archive, "w");
    // "a.tar.gz" has the extension ".gz", so plain tar is matched by its full name instead.
    if (ext == ".gz") make_tar(archive, "w:gz");
    if (ext == ".7z") make_7z(archive, s / "tree");
    if (ext == ".rar") make_rar5(archive);
    // Stops the test when a maker's ASSERT failed, since that failure only returned from the
    // helper.
    if (::testing::Test::HasFatalFailure()) return;

    const fs::path dest = s / (std::string(c.name) + ".out") / "dest";
    ExtractOptions x;
    x.dest = dest.string();
    CancelFlag cancel{false};
    auto done = extract(archive, x, cancel, {});
    ASSERT_TRUE(done.ok()) << done.error().display();
    const auto& w = done->warnings;
    for (const Link& l : kLinks) {
      SCOPED_TRACE(l.path);
      const fs::path made = dest / l.path;
      if (l.made) {
        ASSERT_TRUE(fs::is_symlink(made));
        EXPECT_EQ(fs::read_symlink(made).string(), l.target);
      } else {
        // symlink_status does not follow links, so a skipped link that was made anyway is caught
        // even if its target does not exist.
        EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
        EXPECT_NE(std::find(w.begin(), w.end(), std::string("跳过符号链接：") + l.path), w.end());
      }
    }
    EXPECT_EQ(fs::read_symlink(dest / "dir/inside"), "file.txt");
    std::ifstream in(dest / "dir/inside");
    // Reading through dir/inside gives "data", showing that the relative target resolves inside
    // the destination.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data");
    // The entry behind a link is refused, never written into the folder the link leads to.
    EXPECT_FALSE(fs::exists(dest / "dir/new.txt"));
    if (c.through_entry)
      EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](const std::string& t) { return t.find("linkdir/new.txt") != std::string::npos; }));
    // Every path under the .out folder must start with dest (rfind at 0 is a prefix test), so
    // nothing, such as outside.txt, lands beside it.
    for (const auto& e : fs::recursive_directory_iterator(s / (std::string(c.name) + ".out")))
      EXPECT_EQ(e.path().string().rfind(dest.string(), 0), 0u) << e.path();
  }
}
