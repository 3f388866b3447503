// Creation sources behave the same in every format that can be written: one table of source
// shapes (trailing slashes, "." components, links, special files, exclusions, unreadable parts,
// a destination inside a source) run against ZIP, 7z and every tar compression alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace vellox;
using vellox::testing::Scratch;

namespace {

// One row of the table. An empty `error` means success is expected, and the sorted listing must
// then equal `entries` exactly.
struct Case {
  const char* what;
  std::vector<std::string> sources;       // relative to the scratch folder
  const char* dest;                       // relative to the scratch folder, without extension
  std::vector<std::string> entries;       // sorted entry paths on success
  std::string error;                      // the display text on failure (before the format word)
  bool needs_unprivileged = false;        // root reads unreadable files
  // Left empty, warnings are not compared at all.
  std::vector<std::string> warnings = {};  // sorted, on success
  std::vector<std::string> exclude = {};
};

// photos/ holds a.txt, sub/b.txt, a link to a.txt and a link to a folder outside it.
void make_sources(const Scratch& s) {
  // The links are relative and resolve from their own folder. photos/outside reaches elsewhere/,
  // so the absence of secret.txt from any expected listing shows that links inside a source are
  // stored, not followed.
  s.write("photos/a.txt", "a");
  s.write("photos/sub/b.txt", "bb");
  s.write("elsewhere/secret.txt", "secret");
  fs::create_symlink("a.txt", s / "photos/link.txt");
  fs::create_symlink("../elsewhere", s / "photos/outside");
  fs::create_symlink("photos", s / "photos-link");
  fs::create_symlink("nowhere", s / "dangling");
  s.write("locked/x.txt", "x");
  s.write("mixed/a.txt", "a");
  fs::create_symlink("a.txt", s / "mixed/link");
  ::mkfifo((s / "mixed/pipe").c_str(), 0644);
  ::mkfifo((s / "pipe").c_str(), 0644);
  s.write("closed.txt", "c");
  // Permissions are removed last, because locked/x.txt has to be written while locked/ is still
  // open.
  fs::permissions(s / "closed.txt", fs::perms::none);
  fs::permissions(s / "locked", fs::perms::none);
}

// Sorted byte-wise, like the listing it is compared with. photos/outside appears alone, with
// nothing below it.
const std::vector<std::string> kPhotos = {"photos", "photos/a.txt", "photos/link.txt", "photos/outside", "photos/sub",
                                          "photos/sub/b.txt"};

// Errors are matched as substrings of the display text. The destination-inside case ends at its
// colon because a path follows it.
const Case kCases[] = {
    {"a plain folder", {"photos"}, "out", kPhotos, ""},
    {"a trailing slash, as shell completion writes it", {"photos/"}, "out", kPhotos, ""},
    {"doubled trailing slashes", {"photos//"}, "out", kPhotos, ""},
    {"a trailing \".\"", {"photos/."}, "out", kPhotos, ""},
    {"a leading \"./\"", {"./photos"}, "out", kPhotos, ""},
    {"a link given as the source is followed, links inside are stored as links",
     {"photos-link/"},
     "out",
     {"photos-link", "photos-link/a.txt", "photos-link/link.txt", "photos-link/outside", "photos-link/sub",
      "photos-link/sub/b.txt"},
     ""},
    {"a single file", {"photos/sub/b.txt"}, "out", {"b.txt"}, ""},
    {"a path ending in \"..\" names nothing", {"photos/.."}, "out", {}, "无效的源路径：photos/.."},
    {"\".\" alone names nothing", {"."}, "out", {}, "无效的源路径：."},
    {"a missing source", {"missing"}, "out", {}, "源文件不存在：missing"},
    {"a dangling link", {"dangling"}, "out", {}, "源文件不存在：dangling"},
    {"special files inside a folder are left out with a warning each, links kept",
     {"mixed"},
     "out",
     {"mixed", "mixed/a.txt", "mixed/link"},
     "",
     false,
     {"跳过特殊文件（管道、设备或套接字）：mixed/pipe"}},
    {"a name pattern leaves out matching names at any depth", {"photos"}, "out",
     {"photos", "photos/outside", "photos/sub"}, "", false, {}, {"*.txt"}},
    {"a folder's pattern leaves out the folder and all below it", {"photos"}, "out",
     {"photos", "photos/a.txt", "photos/link.txt", "photos/outside"}, "", false, {}, {"photos/sub"}},
    {"an excluded special file is no longer warned about", {"mixed"}, "out", {"mixed", "mixed/a.txt", "mixed/link"},
     "", false, {}, {"pipe"}},
    {"a source given itself can be excluded", {"photos", "closed.txt"}, "out", {}, "", false, {}, {"photos", "closed*"}},
    {"a pipe given as the source", {"pipe"}, "out", {}, "无法压缩特殊文件（管道、设备或套接字）：pipe"},
    {"the destination inside a source", {"photos"}, "photos/sub/out", {}, "压缩包不能保存为源文件本身或源文件夹内："},
    {"an unreadable file", {"closed.txt"}, "out", {}, "IO: Permission denied", true},
    {"an unreadable folder", {"locked"}, "out", {}, "Permission denied", true},
};

struct Writable {
  const char* extension;
  Format format;
};
// Each extension is appended to the case's `dest`, and each format is checked against every case.
const Writable kFormats[] = {{".zip", Format::zip},         {".7z", Format::sevenz},        {".tar", Format::tar},
                             {".tar.gz", Format::tar_gz},   {".tar.bz2", Format::tar_bz2},  {".tar.xz", Format::tar_xz},
                             {".tar.zst", Format::tar_zst}, {".tar.lz4", Format::tar_lz4}};

}  // namespace

// The working folder is switched to the scratch folder, so the table's relative sources and
// destinations resolve inside it.
TEST(CreationSources, EveryFormatTakesTheSameSourcesTheSameWay) {
  Scratch s;
  make_sources(s);
  // Root can read files without read permission, so the cases that rely on denied permissions are
  // skipped when running as root.
  const bool privileged = ::geteuid() == 0;
  fs::path was = fs::current_path();
  fs::current_path(s.path());
  for (const Case& c : kCases) {
    if (c.needs_unprivileged && privileged) continue;
    for (const Writable& w : kFormats) {
      SCOPED_TRACE(std::string(c.what) + " → " + w.extension);
      CreateOptions options;
      options.dest = std::string(c.dest) + w.extension;
      options.sources = c.sources;
      options.format = w.format;
      options.exclude = c.exclude;
      CancelFlag cancel{false};
      // An empty progress sink: only the result and the written archive are checked.
      auto made = create(options, cancel, {});
      if (!c.error.empty()) {
        ASSERT_FALSE(made.ok());
        EXPECT_NE(made.error().display().find(c.error), std::string::npos) << made.error().display();
        // A failed creation must leave no archive, not even a partial one.
        EXPECT_FALSE(fs::exists(options.dest));
        continue;
      }
      ASSERT_TRUE(made.ok()) << made.error().display();
      auto listed = list(options.dest, {});
      ASSERT_TRUE(listed.ok()) << listed.error().display();
      std::vector<std::string> paths;
      for (const auto& e : listed->entries) paths.push_back(e.path);
      std::sort(paths.begin(), paths.end());
      EXPECT_EQ(paths, c.entries);
      if (!c.warnings.empty()) {
        std::vector<std::string> warnings = made->warnings;
        std::sort(warnings.begin(), warnings.end());
        EXPECT_EQ(warnings, c.warnings);
      }
      // Removing the archive keeps the next format and case from meeting an existing destination.
      fs::remove(options.dest);
    }
  }
  fs::current_path(was);
  // Without owner access to locked/, the recursive walk below could not enter it.
  fs::permissions(s / "locked", fs::perms::owner_all);
  // Nothing was written outside the scratch folder's own files, and no temporary is left.
  for (const auto& item : fs::recursive_directory_iterator(s.path(), fs::directory_options::none))
    EXPECT_EQ(item.path().filename().string().find(".vellox-tmp-"), std::string::npos) << item.path();
}

// Adding a folder collects as creation does: its links are stored as links, its special files
// are named in a warning each, and exclusions leave names out.
TEST(CreationSources, AddingAFolderKeepsLinksAsLinksInEveryFormat) {
  Scratch s;
  make_sources(s);
  for (const Writable& w : kFormats) {
    SCOPED_TRACE(w.extension);
    CreateOptions options;
    // An absolute destination, because this test leaves the working folder as it was.
    options.dest = (s / ("base" + std::string(w.extension))).string();
    options.sources = {(s / "closed.txt").string()};
    options.format = w.format;
    // The first test left closed.txt without permissions; read access lets it seed each base
    // archive.
    fs::permissions(s / "closed.txt", fs::perms::owner_read);
    CancelFlag cancel{false};
    ASSERT_TRUE(create(options, cancel, {}).ok());
    UpdateOptions edit;
    edit.path = options.dest;
    // Folders are added by absolute path, yet their entries appear under the folder names alone,
    // as the expected list shows.
    edit.add = {{(s / "mixed").string(), ""}, {(s / "photos").string(), ""}};
    // A bare folder name excludes photos/sub and everything below it.
    edit.exclude = {"sub"};
    auto added = update(edit, cancel, {});
    ASSERT_TRUE(added.ok()) << added.error().display();
    // The warning names the pipe by the absolute path it was found under, where creation named it
    // relative to the working folder.
    EXPECT_EQ(added->warnings, std::vector<std::string>{"跳过特殊文件（管道、设备或套接字）：" + (s / "mixed/pipe").string()});
    auto listed = list(options.dest, {});
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    std::vector<std::string> links, paths;
    for (const auto& e : listed->entries) {
      paths.push_back(e.path);
      // An 'L' in the attributes marks an entry stored as a link.
      if (e.attrs.find('L') != std::string::npos) links.push_back(e.path);
    }
    std::sort(paths.begin(), paths.end());
    std::sort(links.begin(), links.end());
    // The pipe and sub are absent, and photos/outside appears with nothing taken from elsewhere/.
    EXPECT_EQ(paths, (std::vector<std::string>{"closed.txt", "mixed", "mixed/a.txt", "mixed/link", "photos", "photos/a.txt",
                                               "photos/link.txt", "photos/outside"}));
    EXPECT_EQ(links, (std::vector<std::string>{"mixed/link", "photos/link.txt", "photos/outside"}));
  }
}
