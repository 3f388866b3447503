// Reading the tar family and single streams: archives made by GNU tar and bsdtar in every
// header format and compression list and extract as those tools see them; concatenated
// compressed files are read whole; damage ends in the documented error kinds and no stray file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "formats/tar/engine.h"
#include "tar_test_util.h"

using namespace vellox;
using namespace vxtest;

namespace {

const std::string kLongDir = std::string(60, 'd') + "_dir";
const std::string kLongFile = std::string(70, 'f') + ".txt";

struct Compression {
  const char* suffix;
  const char* filter;  // shell command that compresses stdin to stdout
  Format tar_format, single_format;
  bool concatenates = true;  // the format reads several compressed files one after the other
  bool checked = true;       // the format carries a checksum, so damage in the body is found
};
const Compression kCompressions[] = {
    {"", "cat", Format::tar, Format::unknown},
    {".gz", "gzip -c", Format::tar_gz, Format::gz},
    {".bz2", "bzip2 -c", Format::tar_bz2, Format::bz2},
    {".xz", "xz -c", Format::tar_xz, Format::xz},
    {".zst", "zstd -q -c", Format::tar_zst, Format::zst},
    {".lzma", "xz --format=lzma -c", Format::tar_lzma, Format::lzma, false},
    {".Z", "compress -c -f", Format::tar_z, Format::z, false, false},
    {".lz", "lzip -c", Format::tar_lz, Format::lz},
    {".lz4", "lz4 -q -c", Format::tar_lz4, Format::lz4},
};

// The tree the peer tools archive: text, a large file, an empty folder, a long path, a UTF-8 name,
// a read-only file with a known time, a symbolic link and a hard link.
class TarReading : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"tar", "bsdtar", "zstd", "compress", "lzip", "lz4"})
      if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    src_ = scratch_ / "src";
    write_file(src_ / "docs/readme.txt", "hello, tar\n");
    write_file(src_ / "docs/big.bin", payload(100000, 7));
    write_file(src_ / "docs" / kLongDir / kLongFile, "long path\n");
    write_file(src_ / "docs/中文名.txt", "中文内容\n");
    write_file(src_ / "docs/readonly.txt", "keep\n");
    fs::create_directories(src_ / "docs/empty");
    fs::permissions(src_ / "docs/readonly.txt", fs::perms(0444));
    run("touch -d @1600000000 " + shell_quote((src_ / "docs/readme.txt").string()));
    fs::create_symlink("readme.txt", src_ / "docs/link");
    fs::create_hard_link(src_ / "docs/big.bin", src_ / "docs/hard");
    tmp_ = scratch_ / "tmp";
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // Archives docs/ with `tool` and compresses it.
  fs::path make(const std::string& name, const std::string& tool, const Compression& c) {
    fs::path out = scratch_ / (name + ".tar" + c.suffix);
    std::string cmd = "cd " + shell_quote(src_.string()) + " && LC_ALL=C.UTF-8 " + tool + " -cf - docs | " + c.filter +
                      " > " + shell_quote(out.string());
    EXPECT_TRUE(run(cmd)) << cmd;
    return out;
  }

  bool temp_folder_empty() const { return fs::is_empty(tmp_); }

  Scratch scratch_;
  fs::path src_, tmp_;
  CancelFlag no_cancel{false};
};

}  // namespace

TEST_F(TarReading, PeerArchivesListAndExtractInEveryFormatAndCompression) {
  const std::pair<const char*, const char*> tools[] = {
      {"gnu-ustar", "tar --format=ustar"}, {"gnu", "tar --format=gnu"},     {"gnu-pax", "tar --format=pax"},
      {"bsdtar", "bsdtar"},                {"bsdtar-ustar", "bsdtar --format=ustar"},
  };
  const std::set<std::string> expected_paths = {
      "docs", "docs/readme.txt", "docs/big.bin", "docs/" + kLongDir, "docs/" + kLongDir + "/" + kLongFile,
      "docs/中文名.txt", "docs/readonly.txt", "docs/empty", "docs/link", "docs/hard"};
  for (const auto& [label, tool] : tools) {
    for (const auto& c : kCompressions) {
      SCOPED_TRACE(std::string(label) + c.suffix);
      fs::path archive = make(label, tool, c);
      auto info = tar_engine::list(archive, c.tar_format, {});
      ASSERT_TRUE(info.ok()) << info.error().display();
      std::set<std::string> paths;
      std::string linked_copy;  // of big.bin and hard, the one stored as a hard link
      for (const auto& e : info->entries) {
        paths.insert(e.path);
        EXPECT_EQ(e.name, e.path.substr(e.path.rfind('/') + 1));
        if (e.path == "docs" || e.path == "docs/empty") {
          EXPECT_EQ(e.attrs, "D");
        }
        if (e.path == "docs/readonly.txt") {
          EXPECT_EQ(e.attrs, "RA");
        }
        if (e.path == "docs/readme.txt") {
          EXPECT_EQ(e.modified, 1600000000);
          EXPECT_EQ(e.size, 11u);
        }
        if (e.path == "docs/link") {
          EXPECT_EQ(e.attrs, "L");
        }
        if ((e.path == "docs/big.bin" || e.path == "docs/hard")) {
          if (e.attrs == "L") {
            linked_copy = e.path;
            EXPECT_EQ(e.size, 0u);
          } else {
            EXPECT_EQ(e.size, 100000u);
          }
        }
      }
      EXPECT_EQ(paths, expected_paths);
      ASSERT_FALSE(linked_copy.empty());

      auto tested = tar_engine::test(archive, c.tar_format, {});
      ASSERT_TRUE(tested.ok()) << tested.error().display();
      EXPECT_EQ(tested->files, 7u);  // every entry that is not a folder, links included

      fs::path dest = scratch_ / "out" / (std::string(label) + c.suffix);
      ExtractOptions options;
      options.dest = dest.string();
      std::vector<Progress> reports;
      auto done = tar_engine::extract(archive, c.tar_format, options, no_cancel,
                                      [&](Progress p) { reports.push_back(std::move(p)); });
      ASSERT_TRUE(done.ok()) << done.error().display();
      EXPECT_EQ(files_below(dest), files_below(src_));
      EXPECT_EQ(fs::hard_link_count(dest / "docs/hard"), 2u);  // a link again, not a second copy
      EXPECT_TRUE(fs::is_directory(dest / "docs/empty"));
      EXPECT_EQ(done->files, 7u);
      EXPECT_EQ(done->bytes, 11u + 100000u + 10u + std::string("中文内容\n").size() + 5u);
      EXPECT_TRUE(done->warnings.empty());
      EXPECT_TRUE(fs::is_symlink(dest / "docs/link"));  // its target is inside: made as a link
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().bytes_done, done->bytes);
      EXPECT_TRUE(temp_folder_empty());
    }
  }
}

TEST_F(TarReading, ConcatenatedCompressedFilesAreReadWhole) {
  // One tar split in three, each part compressed on its own and the results concatenated: what
  // pigz, pbzip2, `cat a.gz b.gz` and multi-frame zstd writers produce.
  fs::path plain = make("whole", "tar --format=gnu", kCompressions[0]);
  for (const auto& c : kCompressions) {
    if (std::string(c.suffix).empty() || !c.concatenates) continue;
    SCOPED_TRACE(c.suffix);
    fs::path joined = scratch_ / (std::string("joined.tar") + c.suffix);
    std::string p = shell_quote(plain.string());
    std::string cmd = "size=$(stat -c %s " + p + "); third=$((size / 3)); { head -c $third " + p + " | " + c.filter +
                      "; tail -c +$((third + 1)) " + p + " | head -c $third | " + c.filter + "; tail -c +$((2 * third + 1)) " +
                      p + " | " + c.filter + "; } > " + shell_quote(joined.string());
    ASSERT_TRUE(run(cmd));
    fs::path dest = scratch_ / "joined-out" / c.suffix;
    ExtractOptions options;
    options.dest = dest.string();
    auto done = tar_engine::extract(joined, c.tar_format, options, no_cancel, {});
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(done->files, 7u);  // the hard link and the symbolic link included
    EXPECT_EQ(read_file(dest / "docs/readme.txt"), "hello, tar\n");

    // The same for a single stream: every part lands in the one output file.
    fs::path single = scratch_ / (std::string("parts") + c.suffix);
    ASSERT_TRUE(run("{ printf first | " + std::string(c.filter) + "; printf second | " + c.filter + "; } > " +
                    shell_quote(single.string())));
    auto single_done = tar_engine::extract(single, c.single_format, options, no_cancel, {});
    ASSERT_TRUE(single_done.ok()) << single_done.error().display();
    EXPECT_EQ(read_file(dest / "parts"), "firstsecond");
    EXPECT_EQ(single_done->bytes, 11u);
    auto tested = tar_engine::test(single, c.single_format, {});
    ASSERT_TRUE(tested.ok());
    EXPECT_EQ(tested->bytes, 11u);
  }
}

TEST_F(TarReading, DamageEndsInTheDocumentedKindsAndLeavesNoTemporaryFile) {
  // One large entry, so a cut in the middle of the stream lies inside its data, after whole
  // bzip2 blocks (900 kB each) have been decoded.
  write_file(scratch_ / "one/data.bin", payload(2 << 20, 3));
  for (const auto& c : kCompressions) {
    SCOPED_TRACE(std::string("tar") + c.suffix);
    fs::path archive = scratch_ / (std::string("cut.tar") + c.suffix);
    ASSERT_TRUE(run("cd " + shell_quote((scratch_ / "one").string()) + " && tar -cf - data.bin | " + c.filter + " > " +
                    shell_quote(archive.string())));
    fs::resize_file(archive, fs::file_size(archive) / 2);
    bool xz = c.tar_format == Format::tar_xz;
    auto info = tar_engine::list(archive, c.tar_format, {});
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().kind(), Error::Kind::corrupt) << info.error().display();
    if (xz) {
      EXPECT_EQ(info.error().text().rfind("xz 解压失败：", 0), 0u) << info.error().text();
    }
    auto tested = tar_engine::test(archive, c.tar_format, {});
    ASSERT_FALSE(tested.ok());
    // Damage, whether met in the compressed stream or in the tar data, and named after the entry.
    EXPECT_EQ(tested.error().kind(), Error::Kind::corrupt) << tested.error().display();
    if (!xz) EXPECT_EQ(tested.error().display(), "归档已损坏：数据已损坏：data.bin");
    ExtractOptions options;
    options.dest = (scratch_ / "cut-out").string();
    auto done = tar_engine::extract(archive, c.tar_format, options, no_cancel, {});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind(), Error::Kind::corrupt) << done.error().display();
    EXPECT_FALSE(fs::exists(scratch_ / "cut-out/data.bin"));
    EXPECT_TRUE(temp_folder_empty());
  }

  // Not that format at all, and single streams with a damaged body.
  write_file(scratch_ / "text.tar.gz", std::string(5000, 'x'));
  for (const auto& c : kCompressions) {
    if (std::string(c.suffix).empty()) continue;
    SCOPED_TRACE(c.suffix);
    auto info = tar_engine::list(scratch_ / "text.tar.gz", c.tar_format, {});
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().kind(), Error::Kind::corrupt);
    if (c.tar_format == Format::tar_zst) {
      EXPECT_EQ(info.error().text(), "zstd 解码失败：Unknown frame descriptor");
    }

    fs::path single = scratch_ / (std::string("damaged") + c.suffix);
    std::string body = payload(200000, 9);
    write_file(scratch_ / "body", body);
    ASSERT_TRUE(run(std::string(c.filter) + " < " + shell_quote((scratch_ / "body").string()) + " > " +
                    shell_quote(single.string())));
    std::string bytes = read_file(single);
    bytes[bytes.size() / 2] ^= 0x5a;
    bytes[bytes.size() / 2 + 1] ^= 0x33;
    write_file(single, bytes);
    auto tested = tar_engine::test(single, c.single_format, {});
    ExtractOptions options;
    options.dest = (scratch_ / "damaged-out").string();
    auto done = tar_engine::extract(single, c.single_format, options, no_cancel, {});
    EXPECT_TRUE(temp_folder_empty());
    if (!c.checked) continue;  // LZW without a checksum decodes what it is given, as compress does
    ASSERT_FALSE(tested.ok());
    EXPECT_EQ(tested.error().kind(), Error::Kind::corrupt) << tested.error().display();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind(), Error::Kind::corrupt);
  }
}

// xz is decoded as it is read, like every other compression: listing, testing and extracting
// put nothing into the temporary folder, not even for a moment.
TEST_F(TarReading, XzIsStreamedWithoutATemporaryCopy) {
  write_file(scratch_ / "xz/data.bin", payload(1 << 20, 4));
  const Compression& xz = kCompressions[3];
  ASSERT_EQ(xz.tar_format, Format::tar_xz);
  fs::path archive = scratch_ / "streamed.tar.xz";
  ASSERT_TRUE(run("cd " + shell_quote((scratch_ / "xz").string()) + " && tar -cf - data.bin | xz -c > " +
                  shell_quote(archive.string())));
  fs::path single = scratch_ / "data.bin.xz";
  ASSERT_TRUE(run("xz -c < " + shell_quote((scratch_ / "xz/data.bin").string()) + " > " + shell_quote(single.string())));
  struct Case {
    fs::path archive;
    Format format;
  };
  for (const Case& c : {Case{archive, Format::tar_xz}, Case{single, Format::xz}}) {
    SCOPED_TRACE(c.archive.filename().string());
    ExtractOptions options;
    options.dest = (scratch_ / ("out-" + c.archive.filename().string())).string();
    int reports = 0, reports_with_temp = 0;
    auto done = tar_engine::extract(c.archive, c.format, options, no_cancel, [&](Progress) {
      ++reports;
      if (!temp_folder_empty()) ++reports_with_temp;
    });
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_GT(reports, 1);
    EXPECT_EQ(reports_with_temp, 0);
    EXPECT_EQ(files_below(options.dest).begin()->second, read_file(scratch_ / "xz/data.bin"));
    auto tested = tar_engine::test(c.archive, c.format, {});
    ASSERT_TRUE(tested.ok()) << tested.error().display();
    EXPECT_EQ(tested->bytes, 1u << 20);
    EXPECT_TRUE(temp_folder_empty());
  }
}

TEST_F(TarReading, DotEntrySelectionAndCancellation) {
  fs::path archive = scratch_ / "dot.tar.gz";
  ASSERT_TRUE(run("tar -C " + shell_quote(src_.string()) + " --format=gnu --no-recursion -czf " +
                  shell_quote(archive.string()) + " . docs/readme.txt docs/big.bin"));
  auto info = tar_engine::list(archive, Format::tar_gz, {});
  ASSERT_TRUE(info.ok()) << info.error().display();
  ASSERT_EQ(info->entries.size(), 2u);  // "./" is not listed, but it holds index 0
  EXPECT_EQ(info->entries[0].index, 1u);
  EXPECT_EQ(info->entries[1].path, "docs/big.bin");
  EXPECT_EQ(info->entries[1].index, 2u);

  ExtractOptions options;
  options.dest = (scratch_ / "dot-out").string();
  auto all = tar_engine::extract(archive, Format::tar_gz, options, no_cancel, {});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->warnings.size(), 1u);
  EXPECT_EQ(all->warnings[0], "跳过不安全路径 ./: 不安全的路径：./");

  options.dest = (scratch_ / "one-out").string();
  options.entries = std::vector<uint64_t>{2, 99};
  auto past = tar_engine::extract(archive, Format::tar_gz, options, no_cancel, {});
  ASSERT_FALSE(past.ok());  // entry 2 is written; 99 is past the end
  EXPECT_EQ(past.error().text(), "压缩包中没有指定的条目");
  fs::remove_all(options.dest);
  options.entries = std::vector<uint64_t>{2};
  auto some = tar_engine::extract(archive, Format::tar_gz, options, no_cancel, {});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(files_below(options.dest), (std::map<std::string, std::string>{{"docs/big.bin", payload(100000, 7)}}));
  EXPECT_TRUE(some->warnings.empty());

  options.entries = std::vector<uint64_t>{};
  auto none = tar_engine::extract(archive, Format::tar_gz, options, no_cancel, {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->files, 0u);

  CancelFlag cancelled{true};
  options.entries.reset();
  auto stopped = tar_engine::extract(archive, Format::tar_gz, options, cancelled, {});
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind(), Error::Kind::cancelled);
}

TEST_F(TarReading, DamageBeforeASelectedEntryIsAnErrorAfterItIsNeverRead) {
  write_file(scratch_ / "sel/a.txt", "first entry\n");
  write_file(scratch_ / "sel/b.bin", payload(2 << 20, 5));
  write_file(scratch_ / "sel/c.txt", "third entry\n");
  fs::path archive = scratch_ / "sel.tar.gz";
  ASSERT_TRUE(run("tar -C " + shell_quote((scratch_ / "sel").string()) + " -czf " + shell_quote(archive.string()) +
                  " a.txt b.bin c.txt"));
  fs::resize_file(archive, fs::file_size(archive) / 2);  // the cut lies inside b.bin
  ExtractOptions options;
  options.dest = (scratch_ / "sel-out").string();
  options.entries = std::vector<uint64_t>{0};
  auto first = tar_engine::extract(archive, Format::tar_gz, options, no_cancel, {});
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(read_file(scratch_ / "sel-out/a.txt"), "first entry\n");
  // c.txt lies beyond the damage: it cannot be reached, which must not pass for success.
  options.entries = std::vector<uint64_t>{2};
  auto third = tar_engine::extract(archive, Format::tar_gz, options, no_cancel, {});
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().kind(), Error::Kind::corrupt);
  EXPECT_FALSE(fs::exists(scratch_ / "sel-out/c.txt"));
}

TEST_F(TarReading, SingleStreamsListByNameAndExtractOneFile) {
  std::string content = payload(100000, 11);
  write_file(scratch_ / "report.pdf", content);
  struct stat st {};
  for (const auto& c : kCompressions) {
    if (std::string(c.suffix).empty()) continue;
    SCOPED_TRACE(c.suffix);
    fs::path single = scratch_ / (std::string("report.pdf") + c.suffix);
    ASSERT_TRUE(run(std::string(c.filter) + " < " + shell_quote((scratch_ / "report.pdf").string()) + " > " +
                    shell_quote(single.string())));
    ASSERT_EQ(::stat(single.c_str(), &st), 0);
    auto info = tar_engine::list(single, c.single_format, {});
    ASSERT_TRUE(info.ok());
    ASSERT_EQ(info->entries.size(), 1u);
    EXPECT_EQ(info->entries[0].path, "report.pdf");
    EXPECT_EQ(info->entries[0].name, "report.pdf");
    EXPECT_EQ(info->entries[0].size, 0u);
    EXPECT_EQ(info->entries[0].compressed, fs::file_size(single));
    EXPECT_EQ(info->entries[0].modified, st.st_mtime);
    EXPECT_EQ(info->entries[0].attrs, "A");
    EXPECT_EQ(info->total_size, 0u);
    EXPECT_EQ(info->total_compressed, fs::file_size(single));

    ExtractOptions options;
    options.dest = (scratch_ / "single-out").string();
    std::vector<Progress> reports;
    for (int round = 0; round < 2; ++round) {
      auto done = tar_engine::extract(single, c.single_format, options, no_cancel,
                                      [&](Progress p) { reports.push_back(std::move(p)); });
      ASSERT_TRUE(done.ok()) << done.error().display();
      EXPECT_EQ(done->files, 1u);
      EXPECT_EQ(done->bytes, content.size());
    }
    // The second round kept both files, as the default policy says.
    EXPECT_EQ(read_file(scratch_ / "single-out/report.pdf"), content);
    EXPECT_EQ(read_file(scratch_ / "single-out/report (1).pdf"), content);
    fs::remove_all(scratch_ / "single-out");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().current, "report.pdf");
    EXPECT_EQ(reports.back().files_done, 1u);
    EXPECT_EQ(reports.back().bytes_done, content.size());
    EXPECT_TRUE(temp_folder_empty());
  }

  // A single stream whose name is a device name fails as a whole.
  ASSERT_TRUE(run("printf x | gzip -c > " + shell_quote((scratch_ / "CON.gz").string())));
  ExtractOptions options;
  options.dest = (scratch_ / "con-out").string();
  auto refused = tar_engine::extract(scratch_ / "CON.gz", Format::gz, options, no_cancel, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::unsafe_path);

  // Suffixes are cut with exact case, and only with a name before them.
  for (const auto& [file, shown] : std::vector<std::pair<std::string, std::string>>{
           {"a.Z", "a"}, {"FILE.GZ", "FILE.GZ"}, {".gz", ".gz"}, {"notes.txt.gz", "notes.txt"}, {"data.bz2", "data"}}) {
    auto info = tar_engine::list(scratch_ / file, Format::gz, {});
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->entries[0].path, shown);
  }
}

TEST(TarEngine, OtherFormatsAreNotStreams) {
  CancelFlag no{false};
  for (auto [f, label] : {std::pair{Format::zip, "ZIP"}, {Format::sevenz, "7Z"}, {Format::rar, "RAR"}, {Format::unknown, "未知"}}) {
    auto r = tar_engine::test("/nonexistent", f, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::unsupported);
    EXPECT_EQ(r.error().text(), std::string(label) + " 不是流式压缩格式");
  }
}

// Entries other programs write that need more than a copy of bytes: sparse members (holes stay
// holes, the size is right, a declared size out of all proportion is refused), hard links whose
// target is missing or unsafe, and names stored in a legacy code page.
TEST_F(TarReading, SparseMembersHardLinkTargetsAndLegacyNames) {
  fs::path sparse_src = scratch_ / "sparse";
  fs::create_directories(sparse_src);
  ASSERT_TRUE(run("cd " + shell_quote(sparse_src.string()) +
                  " && truncate -s 1G holes.img && printf middle | dd of=holes.img bs=1 seek=500000000 conv=notrunc"
                  " status=none && printf end | dd of=holes.img bs=1 seek=900000000 conv=notrunc status=none"
                  " && truncate -s 64M empty.img && truncate -s 60G huge.img"));
  for (const char* format : {"gnu", "pax"}) {
    SCOPED_TRACE(format);
    fs::path archive = scratch_ / (std::string("sparse-") + format + ".tar.gz");
    ASSERT_TRUE(run("cd " + shell_quote(sparse_src.string()) + " && tar --sparse --format=" + format +
                    " -czf " + shell_quote(archive.string()) + " holes.img empty.img"));
    ExtractOptions options;
    options.dest = (scratch_ / (std::string("sparse-out-") + format)).string();
    auto done = tar_engine::extract(archive, Format::tar_gz, options, no_cancel, {});
    ASSERT_TRUE(done.ok()) << done.error().display();
    fs::path holes = fs::path(options.dest) / "holes.img";
    EXPECT_EQ(fs::file_size(holes), uint64_t(1) << 30);
    EXPECT_EQ(fs::file_size(fs::path(options.dest) / "empty.img"), uint64_t(64) << 20);
    struct stat st {};
    ASSERT_EQ(::stat(holes.c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 20);  // written as holes
    EXPECT_EQ(capture("dd if=" + shell_quote(holes.string()) + " bs=1 skip=500000000 count=6 status=none"), "middle");
    EXPECT_EQ(capture("dd if=" + shell_quote(holes.string()) + " bs=1 skip=900000000 count=3 status=none"), "end");
  }

  fs::path bomb = scratch_ / "huge.tar";
  ASSERT_TRUE(run("cd " + shell_quote(sparse_src.string()) + " && tar --sparse -cf " + shell_quote(bomb.string()) +
                  " huge.img"));
  ExtractOptions bomb_options;
  bomb_options.dest = (scratch_ / "bomb-out").string();
  auto refused = tar_engine::extract(bomb, Format::tar, bomb_options, no_cancel, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::limit);
  EXPECT_TRUE(files_below(bomb_options.dest).empty());

  // Hard links to a missing or unsafe target, and GBK names without a PAX header, written by Python.
  fs::path odd = scratch_ / "odd.tar";
  std::string script =
      "import io, tarfile\n"
      "with tarfile.open('" + odd.string() + "', 'w', format=tarfile.GNU_FORMAT,"
      " encoding='gbk') as t:\n"
      "    data = '压缩包'.encode()\n"
      "    i = tarfile.TarInfo('中文.txt'); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
      "    for name, target in [('to-missing', 'missing.txt'), ('to-outside', '../outside.txt'),\n"
      "                         ('again.txt', '中文.txt')]:\n"
      "        l = tarfile.TarInfo(name); l.type = tarfile.LNKTYPE; l.linkname = target; t.addfile(l)\n";
  write_file(scratch_ / "odd.py", script);
  ASSERT_TRUE(run("python3 " + shell_quote((scratch_ / "odd.py").string())));
  auto info = tar_engine::list(odd, Format::tar, {});
  ASSERT_TRUE(info.ok()) << info.error().display();
  ASSERT_EQ(info->entries.size(), 4u);
  EXPECT_EQ(info->entries[0].path, "中文.txt");
  ExtractOptions options;
  options.dest = (scratch_ / "odd-out").string();
  auto done = tar_engine::extract(odd, Format::tar, options, no_cancel, {});
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_EQ(files_below(options.dest),
            (std::map<std::string, std::string>{{"中文.txt", "压缩包"}, {"again.txt", "压缩包"}}));
  EXPECT_EQ(done->warnings, (std::vector<std::string>{"跳过硬链接 to-missing：链接目标不在已解压的文件中：missing.txt",
                                                      "跳过硬链接 to-outside：链接目标不在已解压的文件中：../outside.txt"}));
  EXPECT_FALSE(fs::exists(scratch_ / "outside.txt"));
}

// Real tar files from other programs extract as GNU tar extracts them, hard links included. GNU
// tar writes names as stored bytes; Tar.tar holds one in DOS Cyrillic, which the cp866 choice reads.
TEST_F(TarReading, WildSamplesMatchGnuTar) {
  auto contents = [](const fs::path& root) {
    std::multiset<std::string> out;
    for (const auto& [name, bytes] : files_below(root)) out.insert(bytes);
    return out;
  };
  for (const char* sample : {"Tar.tar", "TarCorrupted.tar"}) {
    SCOPED_TRACE(sample);
    fs::path archive = fs::path(VX_SOURCE_DIR) / "tests/corpus/wild" / sample;
    fs::path by_gnu = scratch_ / "gnu" / sample, by_us = scratch_ / "ours" / sample;
    fs::create_directories(by_gnu);
    ASSERT_TRUE(run("tar -xf " + shell_quote(archive.string()) + " -C " + shell_quote(by_gnu.string())));
    ExtractOptions options;
    options.dest = by_us.string();
    options.charset = Charset::cp866;
    auto done = tar_engine::extract(archive, Format::tar, options, no_cancel, {});
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(done->files, files_below(by_gnu).size());
    EXPECT_TRUE(contents(by_us) == contents(by_gnu));
  }
  EXPECT_TRUE(fs::exists(scratch_ / "ours/Tar.tar/тест.txt"));
}
