// Writing tar.gz: GNU tar and Python's tarfile read what we write exactly as we meant it (order,
// header values, long and GBK names byte for byte), and failures leave nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include "formats/tar/engine.h"
#include "tar_test_util.h"

using namespace vellox;
using namespace vxtest;

namespace {

class TarCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"tar", "python3"})
      if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  Result<Summary> create(std::vector<std::string> sources, const fs::path& dest, uint8_t level = 5,
                         Charset charset = Charset::utf8, const ProgressSink& progress = {}) {
    CreateOptions options;
    options.dest = dest.string();
    options.sources = std::move(sources);
    options.format = Format::tar_gz;
    options.level = level;
    options.charset = charset;
    return tar_engine::create(options, cancel_, progress);
  }

  // One line per member as Python's tarfile reads it: name, type, mode, size, mtime, owner fields.
  std::string members(const fs::path& archive) {
    return capture("python3 -c 'import sys, tarfile\n"
                   "for m in tarfile.open(sys.argv[1], \"r:gz\"):\n"
                   "  print(m.name, m.type.decode(), oct(m.mode), m.size, m.mtime, m.uid, m.gid, repr(m.uname), repr(m.gname))' " +
                   shell_quote(archive.string()));
  }

  // Nothing but the expected files in `dir`: no ".*.vellox-tmp-*" left over.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  Scratch scratch_;
  CancelFlag cancel_{false};
};

}  // namespace

TEST_F(TarCreation, FoldersFirstHeaderValuesAndTheSameBytesThroughGnuTar) {
  fs::path photos = scratch_ / "photos";
  write_file(photos / "a/b.jpg", payload(150000, 1));
  write_file(photos / "c.txt", "see\n");
  fs::create_directories(photos / "e");
  fs::create_symlink("c.txt", photos / "link");  // stored as a link, after the files
  write_file(scratch_ / "single.txt", "alone\n");
  for (auto p : {photos, photos / "a", photos / "e", photos / "a/b.jpg", photos / "c.txt", photos / "link",
                 scratch_ / "single.txt"})
    run("touch -h -d @1700000000 " + shell_quote(p.string()));

  fs::path dest = scratch_ / "out/new.tar.gz";
  std::vector<Progress> reports;
  auto made = create({photos.string(), (scratch_ / "single.txt").string()}, dest, 5, Charset::utf8,
                     [&](Progress p) { reports.push_back(std::move(p)); });
  ASSERT_TRUE(made.ok()) << made.error().display();
  EXPECT_EQ(made->files, 3u);
  EXPECT_EQ(made->bytes, 150000u + 4u + 6u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().files_done, 3u);
  EXPECT_EQ(reports.back().files_total, 3u);
  EXPECT_EQ(reports.back().bytes_done, made->bytes);
  EXPECT_EQ(reports.back().bytes_total, made->bytes);
  EXPECT_EQ(reports.back().current, "single.txt");

  // Every folder before any file; headers as GNU tar headers with owner fields zero and empty.
  std::string listed = members(dest);
  std::vector<std::string> lines;
  for (size_t pos = 0, nl; (nl = listed.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(listed.substr(pos, nl - pos));
  ASSERT_EQ(lines.size(), 7u) << listed;
  EXPECT_EQ(lines[0], "photos 5 0o755 0 1700000000 0 0 '' ''");
  std::vector<std::string> folders(lines.begin() + 1, lines.begin() + 3), files(lines.begin() + 3, lines.end() - 2);
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"photos/a 5 0o755 0 1700000000 0 0 '' ''",
                                               "photos/e 5 0o755 0 1700000000 0 0 '' ''"}));
  EXPECT_EQ(files, (std::vector<std::string>{"photos/a/b.jpg 0 0o644 150000 1700000000 0 0 '' ''",
                                             "photos/c.txt 0 0o644 4 1700000000 0 0 '' ''"}));
  EXPECT_EQ(lines[5], "single.txt 0 0o644 6 1700000000 0 0 '' ''");
  EXPECT_EQ(lines[6], "photos/link 2 0o777 0 1700000000 0 0 '' ''");

  ASSERT_TRUE(run("tar tzf " + shell_quote(dest.string()) + " >/dev/null"));
  fs::path unpacked = scratch_ / "unpacked";
  fs::create_directories(unpacked);
  ASSERT_TRUE(run("tar -C " + shell_quote(unpacked.string()) + " -xzf " + shell_quote(dest.string())));
  auto expected = files_below(photos);
  std::map<std::string, std::string> want;
  for (auto& [k, v] : expected) want["photos/" + k] = v;
  want["single.txt"] = "alone\n";
  EXPECT_EQ(files_below(unpacked), want);
  EXPECT_TRUE(fs::is_directory(unpacked / "photos/e"));

  // Our own reader agrees.
  auto info = tar_engine::list(dest, Format::tar_gz, {});
  ASSERT_TRUE(info.ok()) << info.error().display();
  EXPECT_EQ(info->entries.size(), 7u);
  EXPECT_EQ(names_in(scratch_ / "out"), std::vector<std::string>{"new.tar.gz"});
}

TEST_F(TarCreation, LongAndGbkNamesAreStoredByteForByte) {
  // 报告 in GBK is B1 A8 B8 E6.
  const std::string gbk_report = "\xB1\xA8\xB8\xE6";
  std::string long_gbk_utf8, long_gbk_raw;
  for (int i = 0; i < 30; ++i) {
    long_gbk_utf8 += "报告";
    long_gbk_raw += gbk_report;
  }
  struct Case {
    std::string name;      // as on disk (UTF-8)
    Charset charset;
    std::string stored;    // raw bytes expected in the archive
    bool long_record;
  };
  const std::vector<Case> cases = {
      {std::string(95, 'n') + ".txt", Charset::utf8, std::string(95, 'n') + ".txt", false},   // 99 bytes
      {std::string(96, 'n') + ".txt", Charset::utf8, std::string(96, 'n') + ".txt", true},    // 100 bytes
      {std::string(116, 'n') + ".txt", Charset::utf8, std::string(116, 'n') + ".txt", true},  // 120 bytes
      {"报告.txt", Charset::gbk, gbk_report + ".txt", false},
      {"报告.txt", Charset::utf8, "报告.txt", false},
      {long_gbk_utf8 + ".txt", Charset::gbk, long_gbk_raw + ".txt", true},
      {"报告😀.txt", Charset::gbk, "报告😀.txt", false},  // no GBK form: the whole name stays UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Scratch work;
    write_file(work / c.name, "content of " + c.stored);
    fs::path dest = work / "names.tar.gz";
    auto made = create({(work / c.name).string()}, dest, 6, c.charset);
    ASSERT_TRUE(made.ok()) << made.error().display();

    std::string raw = capture("gzip -dc " + shell_quote(dest.string()));
    ASSERT_GE(raw.size(), 2048u);
    bool has_record = raw.compare(0, 13, "././@LongLink") == 0;
    EXPECT_EQ(has_record, c.long_record);
    if (has_record) {
      EXPECT_EQ(raw[156], 'L');
      EXPECT_EQ(raw.substr(512, c.stored.size() + 1), c.stored + std::string(1, '\0'));
    }
    // GNU tar reads back exactly the stored bytes, and extracts the content under them.
    EXPECT_EQ(capture("LC_ALL=C tar --quoting-style=literal -tzf " + shell_quote(dest.string())), c.stored + "\n");
    fs::path unpacked = work / "unpacked";
    fs::create_directories(unpacked);
    ASSERT_TRUE(run("LC_ALL=C tar -C " + shell_quote(unpacked.string()) + " -xzf " + shell_quote(dest.string())));
    EXPECT_EQ(read_file(unpacked / c.stored), "content of " + c.stored);
  }

  // A long folder name keeps its trailing slash inside the long-name record.
  Scratch work;
  std::string folder(120, 'D');
  write_file(work / folder / "x.txt", "x");
  auto made = create({(work / folder).string()}, work / "dir.tar.gz");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(capture("tar tzf " + shell_quote((work / "dir.tar.gz").string())), folder + "/\n" + folder + "/x.txt\n");
}

TEST_F(TarCreation, LevelsMapToGzip) {
  write_file(scratch_ / "text.txt", std::string(200000, 'a'));
  auto stored = create({(scratch_ / "text.txt").string()}, scratch_ / "stored.tar.gz", 0);
  ASSERT_TRUE(stored.ok());
  EXPECT_GT(fs::file_size(scratch_ / "stored.tar.gz"), 200000u);  // level 0: stored blocks in gzip framing
  auto best = create({(scratch_ / "text.txt").string()}, scratch_ / "best.tar.gz", 200);
  ASSERT_TRUE(best.ok());
  std::string head = read_file(scratch_ / "best.tar.gz").substr(0, 10);
  EXPECT_EQ(head.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));       // no name stored
  EXPECT_EQ(head.substr(4, 4), std::string(4, '\0'));                      // time 0
  EXPECT_EQ(static_cast<uint8_t>(head[8]), 2u);                            // level 9's "maximum compression"
  EXPECT_TRUE(run("gzip -t " + shell_quote((scratch_ / "best.tar.gz").string())));
}

TEST_F(TarCreation, FailuresLeaveNoArchiveAndNoTemporaryFile) {
  write_file(scratch_ / "src/big.bin", payload(3 << 20, 4));
  write_file(scratch_ / "out/keep.tar.gz", "previous");
  fs::path dest = scratch_ / "out/keep.tar.gz";
  const std::vector<std::string> before = names_in(scratch_ / "out");

  auto missing = create({(scratch_ / "nope").string()}, dest);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), Error::Kind::other);
  EXPECT_EQ(missing.error().text(), "源文件不存在：" + (scratch_ / "nope").string());

  for (const std::string& bad : std::vector<std::string>{"/", (scratch_ / "src/..").string()}) {
    auto nameless = create({bad}, dest);
    ASSERT_FALSE(nameless.ok());
    EXPECT_EQ(nameless.error().text(), "无效的源路径：" + bad);
  }

  auto inside = create({(scratch_ / "src").string()}, scratch_ / "src/sub/x.tar.gz");
  ASSERT_FALSE(inside.ok());
  EXPECT_EQ(inside.error().kind(), Error::Kind::other);

  // Cancelled after the first chunk of a large file.
  auto cancelled = create({(scratch_ / "src").string()}, dest, 5, Charset::utf8, [&](const Progress& p) {
    if (p.bytes_done > 0) cancel_ = true;
  });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind(), Error::Kind::cancelled);
  EXPECT_EQ(cancelled.error().display(), "已取消");
  cancel_ = false;

  EXPECT_EQ(read_file(dest), "previous");
  EXPECT_EQ(names_in(scratch_ / "out"), before);

  // A successful run replaces the old file.
  auto made = create({(scratch_ / "src").string()}, dest, 1);
  ASSERT_TRUE(made.ok()) << made.error().display();
  EXPECT_EQ(names_in(scratch_ / "out"), before);
  EXPECT_TRUE(run("tar tzf " + shell_quote(dest.string()) + " >/dev/null"));
}

TEST_F(TarCreation, SourcesThatChangeSizeKeepTheArchiveConsistent) {
  // A file that grows after collection (here one whose metadata says 0 bytes but which reads as
  // text) contributes only the bytes its header promised, so the archive stays readable.
  if (fs::exists("/proc/self/status")) {
    auto grown = create({"/proc/self/status"}, scratch_ / "proc.tar.gz");
    ASSERT_TRUE(grown.ok()) << grown.error().display();
    EXPECT_EQ(capture("tar tvzf " + shell_quote((scratch_ / "proc.tar.gz").string()) + " | wc -l"), "1\n");
  }
  // One that shrinks after collection fails the operation instead of misaligning every later header.
  write_file(scratch_ / "src/a.bin", payload(300000, 1));
  write_file(scratch_ / "src/b.bin", payload(300000, 2));
  fs::path dest = scratch_ / "out/shrunk.tar.gz";
  bool truncated = false;
  auto shrunk = create({(scratch_ / "src/a.bin").string(), (scratch_ / "src/b.bin").string()}, dest, 1,
                       Charset::utf8, [&](const Progress& p) {
                         if (!truncated && p.current == "a.bin") {
                           fs::resize_file(scratch_ / "src/b.bin", 1000);
                           truncated = true;
                         }
                       });
  ASSERT_FALSE(shrunk.ok());
  EXPECT_EQ(shrunk.error().kind(), Error::Kind::io);
  EXPECT_TRUE(fs::is_empty(scratch_ / "out"));
}
