// What extraction does to the disk, the same for every format: links already in the destination
// are never followed, a file that fails (a failing close, a cancellation) leaves nothing under
// its name and leaves the file it would have replaced as it was, and names the file system
// cannot hold are skipped with a warning.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/disk_writer.h"
#include "engine.h"
#include "support/rar_builder.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace vellox;
using vellox::testing::Scratch;

// While raised, every close() in this program reports EIO after really closing: what a network
// file system or a full disk does when a delayed write fails.
static std::atomic<bool> g_close_fails{false};
extern "C" int close(int fd) {
  long r = ::syscall(SYS_close, fd);
  if (r == 0 && g_close_fails.load()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(r);
}

// While raised, every linkat() in this program fails as on a file that has the file system's
// most links already.
static std::atomic<bool> g_links_full{false};
extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  if (g_links_full.load()) {
    errno = EMLINK;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_linkat, olddirfd, oldpath, newdirfd, newpath, flags));
}

namespace {

const std::string kBig(200000, 'b');  // more than one 64 KiB chunk, so a cancel lands inside it

// The same three entries in every format: top.txt, sub/x.txt and big.bin.
struct Kind {
  const char* name;
  std::function<fs::path(const Scratch&)> make;
};

fs::path made_by_engine(const Scratch& s, Format format, const char* file) {
  s.write("src/top.txt", "top");
  s.write("src/sub/x.txt", "new");
  s.write("src/big.bin", kBig);
  fs::path archive = s / file;
  CreateOptions options;
  options.dest = archive.string();
  options.format = format;
  for (const char* source : {"top.txt", "sub", "big.bin"}) options.sources.push_back((s / "src" / source).string());
  CancelFlag cancel{false};
  auto made = create(options, cancel, {});
  EXPECT_TRUE(made.ok()) << made.error().display();
  fs::remove_all(s / "src");
  return archive;
}

const Kind kKinds[] = {
    {"zip", [](const Scratch& s) { return made_by_engine(s, Format::zip, "a.zip"); }},
    {"7z", [](const Scratch& s) { return made_by_engine(s, Format::sevenz, "a.7z"); }},
    {"tar.gz", [](const Scratch& s) { return made_by_engine(s, Format::tar_gz, "a.tar.gz"); }},
    {"rar", [](const Scratch& s) {
       return s.write("a.rar", vellox::testing::rar5({{"top.txt", "top"}, {"sub", "", true}, {"sub/x.txt", "new"}, {"big.bin", kBig}}));
     }},
};

Result<Summary> extract_to(const fs::path& archive, const fs::path& dest, OverwritePolicy policy,
                           const CancelFlag& cancel = CancelFlag{false}, const ProgressSink& progress = {}) {
  ExtractOptions options;
  options.dest = dest.string();
  options.overwrite = policy;
  return extract(archive, options, cancel, progress);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool has_warning(const Summary& s, const std::string& start) {
  for (const auto& w : s.warnings)
    if (w.rfind(start, 0) == 0) return true;
  return false;
}

}  // namespace

TEST(DiskWriter, ALinkedFolderInTheDestinationIsNeverEntered) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Scratch s;
    fs::path archive = kind.make(s);
    fs::create_directories(s / "outside");
    fs::create_directories(s / "dest");
    fs::create_symlink("../outside", s / "dest/sub");
    auto r = extract_to(archive, s / "dest", OverwritePolicy::overwrite);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_TRUE(fs::is_empty(s / "outside"));
    EXPECT_TRUE(has_warning(*r, "跳过不安全路径 sub/x.txt: 不安全的路径：sub")) << ::testing::PrintToString(r->warnings);
    EXPECT_EQ(vellox::testing::read_file(s / "dest/top.txt"), "top");
    EXPECT_EQ(r->files, 2u);
  }
}

TEST(DiskWriter, AnExistingLinkAsTheTargetIsSkippedWithAWarning) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Scratch s;
    fs::path archive = kind.make(s);
    s.write("victim.txt", "keep me");
    fs::create_directories(s / "dest");
    fs::create_symlink("../victim.txt", s / "dest/top.txt");
    for (auto policy : {OverwritePolicy::overwrite, OverwritePolicy::rename}) {
      auto r = extract_to(archive, s / "dest", policy);
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_TRUE(has_warning(*r, "跳过已存在的符号链接：top.txt")) << ::testing::PrintToString(r->warnings);
    }
    EXPECT_EQ(vellox::testing::read_file(s / "victim.txt"), "keep me");
  }
}

TEST(DiskWriter, AFailedEntryLeavesTheFileItWouldReplaceAndNothingElse) {
  struct Failure {
    const char* what;
    Error::Kind kind;
    bool close_fails;
    bool cancel_in_data;
  };
  const Failure failures[] = {
      {"the file's close fails (a delayed write error)", Error::Kind::io, true, false},
      {"cancelled inside the data", Error::Kind::cancelled, false, true},
  };
  for (const Kind& kind : kKinds) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(std::string(kind.name) + ": " + f.what);
      Scratch s;
      fs::path archive = kind.make(s);
      s.write("dest/top.txt", "old top");
      s.write("dest/big.bin", "old big");
      CancelFlag cancel{false};
      g_close_fails = f.close_fails;
      auto r = extract_to(archive, s / "dest", OverwritePolicy::overwrite, cancel, [&](const Progress& p) {
        if (f.cancel_in_data && p.current == "big.bin") cancel = true;
      });
      g_close_fails = false;
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), f.kind) << r.error().display();
      EXPECT_EQ(vellox::testing::read_file(s / "dest/big.bin"), "old big");
      if (f.close_fails) EXPECT_EQ(vellox::testing::read_file(s / "dest/top.txt"), "old top");
      for (const auto& name : names_in(s / "dest"))
        EXPECT_EQ(name.find(".vellox-tmp-"), std::string::npos) << name;
    }
  }
}

// GNU tar stores a file named twice ("tar -cf x.tar dir dir/file") the second time as a hard link
// to itself; replacing a file by a link to itself must leave no temporary behind.
TEST(DiskWriter, AHardLinkToItselfLeavesNoTemporary) {
  Scratch s;
  s.write("src/dir/file", "content");
  ASSERT_EQ(std::system(("cd '" + (s / "src").string() + "' && tar -cf ../x.tar dir dir/file").c_str()), 0);
  for (OverwritePolicy policy : {OverwritePolicy::overwrite, OverwritePolicy::skip}) {
    SCOPED_TRACE(static_cast<int>(policy));
    auto r = extract_to(s / "x.tar", s / "dest", policy);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(names_in(s / "dest/dir"), std::vector<std::string>{"file"});
    EXPECT_EQ(vellox::testing::read_file(s / "dest/dir/file"), "content");
  }
}

// Past the file system's link limit a hard link becomes a copy, and copies spend an allowance: a
// small archive of many links to one large file must not fill the disk.
TEST(DiskWriter, HardLinksCopiedPastTheLinkLimitSpendAnAllowance) {
  Scratch s;
  auto disk = DiskWriter::open(s / "dest", OverwritePolicy::rename);
  ASSERT_TRUE(disk.ok());
  s.write("dest/target", std::string(100, 't'));
  std::vector<std::string> warnings;
  CancelFlag cancel{false};
  uint64_t allowance = 150;
  g_links_full = true;
  auto first = disk->create_hard_link(*disk->admit("one", warnings), "target", cancel, allowance, warnings);
  auto second = disk->create_hard_link(*disk->admit("two", warnings), "target", cancel, allowance, warnings);
  g_links_full = false;
  ASSERT_TRUE(first.ok() && *first) << (first.ok() ? "" : first.error().display());
  EXPECT_EQ(vellox::testing::read_file(s / "dest/one"), std::string(100, 't'));
  EXPECT_EQ(allowance, 50u);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), Error::Kind::limit);
  EXPECT_NE(second.error().display().find("two"), std::string::npos) << second.error().display();
  EXPECT_EQ(names_in(s / "dest"), (std::vector<std::string>{"one", "target"}));
}

TEST(DiskWriter, NamesTooLongForTheFileSystemAreSkippedWithAWarning) {
  const std::string long_part(300, 'n');
  const std::string deep = [] {
    std::string p;
    for (int i = 0; i < 30; ++i) p += std::string(200, char('a' + i % 26)) + "/";
    return p + "deep.txt";
  }();
  for (const std::string& name : {long_part + ".txt", "sub/" + long_part + "/x.txt", deep}) {
    SCOPED_TRACE(name.size());
    Scratch s;
    fs::path archive = s.write("a.rar", vellox::testing::rar5({{name, "x"}, {"fine.txt", "fine"}}));
    auto r = extract_to(archive, s / "dest", OverwritePolicy::rename);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->files, 1u);
    ASSERT_EQ(r->warnings.size(), 1u);
    EXPECT_EQ(r->warnings[0], "跳过过长的路径：" + name);
    EXPECT_EQ(vellox::testing::read_file(s / "dest/fine.txt"), "fine");
  }
}

// The overwrite policies on names that exist, and the names "keep both" gives, for every kind of
// file name (an extension, none, two, a leading dot).
TEST(DiskWriter, PoliciesOnExistingNamesAndTheKeptBothNames) {
  Scratch s;
  const std::vector<std::string> names = {"a.txt", "report.pdf", "Makefile", "archive.tar.gz", ".profile"};
  for (const auto& n : names) s.write("src/" + n, "new " + n);
  CreateOptions options;
  options.dest = (s / "a.zip").string();
  for (const auto& n : names) options.sources.push_back((s / "src" / n).string());
  CancelFlag cancel{false};
  ASSERT_TRUE(create(options, cancel, {}));

  const std::vector<std::string> kept = {"a (1).txt", "report (1).pdf", "Makefile (1)", "archive.tar (1).gz",
                                         ".profile (1)"};
  for (auto policy : {OverwritePolicy::overwrite, OverwritePolicy::skip, OverwritePolicy::rename,
                      OverwritePolicy::unspecified}) {
    SCOPED_TRACE(static_cast<int>(policy));
    const fs::path dest = s / ("dest" + std::to_string(static_cast<int>(policy)));
    for (const auto& n : names) s.write(dest / n, "old");
    auto r = extract_to(s / "a.zip", dest, policy);
    ASSERT_TRUE(r.ok()) << r.error().display();
    std::vector<std::string> want = names;
    const bool keeps_both = policy == OverwritePolicy::rename || policy == OverwritePolicy::unspecified;
    if (keeps_both) want.insert(want.end(), kept.begin(), kept.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dest), want);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string old_name = vellox::testing::read_file(dest / names[i]);
      EXPECT_EQ(old_name, policy == OverwritePolicy::overwrite ? "new " + names[i] : "old");
      if (keeps_both) EXPECT_EQ(vellox::testing::read_file(dest / kept[i]), "new " + names[i]);
    }
    EXPECT_EQ(r->files, policy == OverwritePolicy::skip ? 0u : names.size());
  }
  // The next free number once "(1)" is taken.
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(extract_to(s / "a.zip", s / "again", OverwritePolicy::rename));
  EXPECT_EQ(vellox::testing::read_file(s / "again/a (2).txt"), "new a.txt");
}

// A dangling link is never written through, as the target or as a numbered "keep both" name:
// writing to it would create whatever it points at.
TEST(DiskWriter, DanglingLinksAreNotFreeNames) {
  Scratch s;
  s.write("src/a.txt", "new a");
  s.write("src/b.txt", "new b");
  CreateOptions options;
  options.dest = (s / "a.zip").string();
  options.sources = {(s / "src/a.txt").string(), (s / "src/b.txt").string()};
  CancelFlag cancel{false};
  ASSERT_TRUE(create(options, cancel, {}));
  for (auto policy : {OverwritePolicy::overwrite, OverwritePolicy::skip, OverwritePolicy::rename}) {
    SCOPED_TRACE(static_cast<int>(policy));
    const fs::path dest = s / ("dest" + std::to_string(static_cast<int>(policy)));
    fs::create_directories(dest);
    fs::create_symlink(s / "elsewhere-a", dest / "a.txt");
    s.write(dest / "b.txt", "old b");
    fs::create_symlink(s / "elsewhere-b", dest / "b (1).txt");
    auto r = extract_to(s / "a.zip", dest, policy);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_FALSE(fs::exists(s / "elsewhere-a"));
    EXPECT_FALSE(fs::exists(s / "elsewhere-b"));
    EXPECT_TRUE(fs::is_symlink(dest / "a.txt"));
    if (policy != OverwritePolicy::skip)
      EXPECT_TRUE(has_warning(*r, "跳过已存在的符号链接：a.txt")) << ::testing::PrintToString(r->warnings);
    if (policy == OverwritePolicy::rename) EXPECT_EQ(vellox::testing::read_file(dest / "b (2).txt"), "new b");
  }
}
