// The ZIP engine's own behaviour: listing rules, testing, extraction order, limits, progress and
// cancellation, and creation, using archives built byte by byte or written by the engine itself.
#include <gtest/gtest.h>

#include <atomic>

#include "formats/zip/errors.h"
#include "formats/zip/reader.h"
#include "util.h"
#include "formats/zip/engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

// Nothing here ever sets this flag; it is passed wherever an operation should run to its end.
CancelFlag no_cancel{false};

// Other ExtractOptions fields keep their defaults. No entry list (nullopt) means the whole
// archive, while an empty vector chooses nothing and succeeds with zero files.
ExtractOptions to(const fs::path& dest, std::optional<std::vector<uint64_t>> entries = std::nullopt) {
  ExtractOptions o;
  o.dest = dest.string();
  o.entries = std::move(entries);
  return o;
}

// Paths come in listing order, which can drop archive entries, so a position here need not equal
// an entry's index.
std::vector<std::string> paths_of(const ArchiveInfo& info) {
  std::vector<std::string> out;
  for (const auto& e : info.entries) out.push_back(e.path);
  return out;
}

// Defaults are level 5, no password, UTF-8 names, no cancellation and an empty progress sink; the
// engine's Result is returned as it is.
Result<Summary> create_zip(const fs::path& dest, std::vector<std::string> sources, uint8_t level = 5,
                           std::optional<std::string> password = std::nullopt, Charset charset = Charset::utf8,
                           const CancelFlag& cancel = no_cancel, const ProgressSink& sink = {}) {
  CreateOptions o;
  o.dest = dest.string();
  o.sources = std::move(sources);
  o.level = level;
  o.password = std::move(password);
  o.charset = charset;
  return zip_engine::create(o, cancel, sink);
}

}  // namespace

// display() puts the kind's prefix before the message, and invalid_archive nests a second,
// ZIP-specific prefix inside it.
TEST(ZipReaderErrors, AreTheEngineKindsAndTexts) {
  Error other = zip::unsupported("压缩方法 PPMd");
  EXPECT_EQ(other.kind(), Error::Kind::unsupported);
  EXPECT_EQ(other.display(), "不支持的格式：压缩方法 PPMd");
  EXPECT_EQ(zip::invalid_archive("bad").display(), "归档已损坏：无效的 ZIP 压缩包：bad");
  EXPECT_EQ(zip::entry_not_found().display(), "归档已损坏：压缩包中没有指定的条目");
}

TEST(ZipList, NamesFoldersTimesAndAttributes) {
  TempDir dir;
  std::string gbk = "\xD6\xD0\xCE\xC4.txt";  // 中文.txt in GBK, UTF-8 flag clear
  // Unix external attributes sit in the high 16 bits: 0120777 is a symbolic link and 0100444 a
  // read-only regular file. With a DOS host the low bits count instead, 0x10 marking a folder and
  // 0x01 read-only. A zero DOS date and time means no timestamp.
  std::vector<RawEntry> entries = {
      {.name = "dir\\sub\\file.txt", .data = "abc"},
      {.name = "./", .data = ""},
      {.name = gbk, .data = "x"},
      {.name = "\xC3\xA9t\xC3\xA9.txt", .data = "y"},  // valid UTF-8 without the flag
      {.name = "link", .data = "target", .external_attrs = 0120777u << 16},
      {.name = "ro.txt", .data = "r", .external_attrs = 0100444u << 16},
      {.name = "dosdir\\", .data = "", .host = zip::kHostDos, .external_attrs = 0x10},
      {.name = "dosro.txt", .data = "d", .host = zip::kHostDos, .external_attrs = 0x01},
      {.name = "notime.txt", .data = "n", .dos_time = 0, .dos_date = 0},
  };
  write_file(dir / "a.zip", build_zip(entries));

  OpenOptions gbk_opts;
  gbk_opts.charset = Charset::gbk;
  auto info = zip_engine::list(dir / "a.zip", gbk_opts);
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->format, Format::zip);
  // Backslashes become slashes, a folder's trailing slash goes and the lone './' entry is dropped.
  // Under GBK only the name that is not valid UTF-8 is decoded as GBK; the valid UTF-8 name keeps
  // its UTF-8 reading.
  EXPECT_EQ(paths_of(*info), (std::vector<std::string>{"dir/sub/file.txt", "中文.txt", "été.txt", "link", "ro.txt",
                                                        "dosdir", "dosro.txt", "notime.txt"}));
  // From e[1] on, listing position k holds archive entry k+1, so e[3] is link, e[5] dosdir and
  // e[7] notime.txt.
  const auto& e = info->entries;
  EXPECT_EQ(e[0].name, "file.txt");
  EXPECT_EQ(e[0].index, 0u);
  EXPECT_EQ(e[1].index, 2u);  // "./" is skipped, positions stay
  EXPECT_EQ(e[0].modified, 1704110400);
  EXPECT_EQ(e[0].crc, crc32_of("abc"));
  EXPECT_EQ(e[0].size, 3u);
  // A plain file gets A and a link L. Read-only puts R before A, whether it comes from Unix mode
  // bits or the DOS bit, and a folder gets D alone.
  EXPECT_EQ(e[0].attrs, "A");
  EXPECT_EQ(e[3].attrs, "L");
  EXPECT_EQ(e[4].attrs, "RA");
  EXPECT_TRUE(e[5].is_dir);
  EXPECT_EQ(e[5].attrs, "D");
  EXPECT_FALSE(e[5].crc.has_value());
  EXPECT_EQ(e[6].attrs, "RA");
  EXPECT_EQ(e[7].modified, 0);
  // Non-folder sizes, the link's six-byte target included: 3 + 1 + 1 + 6 + 1 + 1 + 1 = 14.
  EXPECT_EQ(info->total_size, 3u + 1 + 1 + 6 + 1 + 1 + 1);
  EXPECT_FALSE(info->encrypted);

  OpenOptions utf8_opts;
  utf8_opts.charset = Charset::utf8;
  auto as_utf8 = zip_engine::list(dir / "a.zip", utf8_opts);
  ASSERT_TRUE(as_utf8);
  // Forced UTF-8 turns each of the flagless GBK name's four bytes into one U+FFFD, while the valid
  // UTF-8 name reads the same either way.
  EXPECT_EQ(as_utf8->entries[1].path, "\uFFFD\uFFFD\uFFFD\uFFFD.txt");
  EXPECT_EQ(as_utf8->entries[2].path, "été.txt");
  // With no charset given, the engine reads the flagless name of this archive as GBK.
  auto guessed = zip_engine::list(dir / "a.zip", OpenOptions{});
  ASSERT_TRUE(guessed);
  EXPECT_EQ(guessed->entries[1].path, "中文.txt");
}

TEST(ZipExtract, WorkListWarningsAndPolicies) {
  TempDir dir;
  std::vector<RawEntry> entries = {
      {.name = "a.txt", .data = "alpha"},
      {.name = "../evil.txt", .data = "evil"},
      {.name = "link", .data = "/etc/passwd", .external_attrs = 0120777u << 16},
      {.name = "d/", .data = ""},
      {.name = "d/b.txt", .data = "beta"},
      {.name = "five.txt", .data = "5"},
  };
  write_file(dir / "a.zip", build_zip(entries));

  std::vector<Progress> seen;
  ProgressSink sink = [&](Progress p) { seen.push_back(std::move(p)); };
  // With no entry list the work list is the whole archive. a.txt, d/b.txt and five.txt are
  // written, and the ../ path and the link are each skipped with a warning. The folder is created
  // but not counted.
  auto all = zip_engine::extract(dir / "a.zip", to(dir / "out"), no_cancel, sink);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->files, 3u);
  EXPECT_EQ(all->bytes, 5u + 4 + 1);
  EXPECT_EQ(all->warnings, (std::vector<std::string>{"跳过不安全路径 ../evil.txt: 不安全的路径：../evil.txt",
                                                     "跳过符号链接：link"}));
  EXPECT_EQ(read_file(dir / "out/a.txt"), "alpha");
  EXPECT_EQ(read_file(dir / "out/d/b.txt"), "beta");
  // Had the ../ path been honoured, evil.txt would have landed beside out rather than inside it.
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir / "out/link"));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().files_done, 3u);
  EXPECT_EQ(seen.back().files_total, 5u);  // totals count every non-folder in the work list
  // The totals still count the skipped entries: alpha 5, evil 4, the link target /etc/passwd 11,
  // beta 4 and 5 one byte, 25 in all, while only 10 bytes were written.
  EXPECT_EQ(seen.back().bytes_total, 5u + 4 + 11 + 4 + 1);
  EXPECT_EQ(seen.back().current, "five.txt");

  // An index given twice is one entry.
  seen.clear();
  // Index 5 is five.txt. The repeated index adds nothing to files_total either, and no renamed
  // second copy appears.
  auto twice = zip_engine::extract(dir / "a.zip", to(dir / "twice", std::vector<uint64_t>{5, 5}), no_cancel, sink);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->files, 1u);
  EXPECT_EQ(seen.back().files_total, 1u);
  EXPECT_TRUE(fs::exists(dir / "twice/five.txt"));
  EXPECT_FALSE(fs::exists(dir / "twice/five (1).txt"));

  // skip: neither written nor counted nor warned about.
  ExtractOptions skip = to(dir / "twice", std::vector<uint64_t>{5});
  skip.overwrite = OverwritePolicy::skip;
  auto skipped = zip_engine::extract(dir / "a.zip", skip, no_cancel, {});
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->files, 0u);
  EXPECT_TRUE(skipped->warnings.empty());

  // An out-of-range position is left out of the totals and fails when its turn comes.
  seen.clear();
  // The archive has six entries, so 99 is out of range. Index 0 is extracted before 99 is reached,
  // and a.txt stays on disk after the call fails.
  auto bad = zip_engine::extract(dir / "a.zip", to(dir / "bad", std::vector<uint64_t>{0, 99}), no_cancel, sink);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::corrupt);
  EXPECT_EQ(seen.back().files_total, 1u);
  EXPECT_EQ(read_file(dir / "bad/a.txt"), "alpha");

  auto none = zip_engine::extract(dir / "a.zip", to(dir / "none", std::vector<uint64_t>{}), no_cancel, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->files, 0u);
}

TEST(ZipTest, CrcMismatchAndPasswords) {
  TempDir dir;
  // build_zip records 1234 as the entry's CRC in place of the one for hello.
  write_file(dir / "bad.zip", build_zip({{.name = "a.txt", .data = "hello", .crc = 1234}}));
  auto tested = zip_engine::test(dir / "bad.zip", {});
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().kind(), Error::Kind::corrupt);
  EXPECT_EQ(tested.error().display(), "归档已损坏：CRC 校验失败：a.txt");
  auto extracted = zip_engine::extract(dir / "bad.zip", to(dir / "out"), no_cancel, {});
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().kind(), Error::Kind::corrupt);

  write_file(dir / "src/secret.txt", sample(100000, 1));
  fs::create_directories(dir / "src/folder");
  // The archive gets two folder entries (src and src/folder) and one file entry.
  ASSERT_TRUE(create_zip(dir / "enc.zip", {(dir / "src").string()}, 5, std::string("pw")));
  auto info = zip_engine::list(dir / "enc.zip", {});
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->encrypted);
  for (const auto& e : info->entries) EXPECT_EQ(e.encrypted, !e.is_dir) << e.path;
  // The outcomes differ by kind: no password asks for one, a wrong one is reported as wrong, and
  // the right one tests the single file.
  auto no_pw = zip_engine::test(dir / "enc.zip", {});
  ASSERT_FALSE(no_pw);
  EXPECT_EQ(no_pw.error().kind(), Error::Kind::password_required);
  OpenOptions wrong;
  wrong.password = "nope";
  auto bad_pw = zip_engine::test(dir / "enc.zip", wrong);
  ASSERT_FALSE(bad_pw);
  EXPECT_EQ(bad_pw.error().kind(), Error::Kind::wrong_password);
  OpenOptions right;
  right.password = "pw";
  auto ok = zip_engine::test(dir / "enc.zip", right);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->files, 1u);
  EXPECT_TRUE(ok->warnings.empty());  // AE-2 records no CRC; nothing to warn about
}

TEST(ZipExtract, CancelLeavesNoPartlyWrittenFile) {
  TempDir dir;
  write_file(dir / "big.bin", sample(1 << 20, 2, false));
  ASSERT_TRUE(create_zip(dir / "a.zip", {(dir / "big.bin").string()}, 0));
  CancelFlag cancel{false};
  int chunks = 0;
  // The sink sets the flag on its second call. chunks staying at 2 shows that no progress is
  // reported after the engine sees the flag.
  auto r = zip_engine::extract(dir / "a.zip", to(dir / "out"), cancel, [&](Progress) {
    if (++chunks == 2) cancel = true;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::cancelled);
  EXPECT_EQ(chunks, 2);
  // A cut-off file would look complete; neither it nor its temporary stays.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(ZipCreate, OrderNamesAndRoundTrip) {
  TempDir dir;
  write_file(dir / "a/photos/x.jpg", sample(5000, 3, false));
  write_file(dir / "a/photos/sub/y.jpg", sample(70000, 4));
  write_file(dir / "a/photos/.hidden", "h");
  fs::create_directories(dir / "a/empty");
  fs::create_symlink(dir / "a/photos/x.jpg", dir / "a/photos/link.jpg");
  write_file(dir / "b/notes.txt", "notes");
  fs::create_symlink(dir / "b/notes.txt", dir / "b/alias.txt");

  std::vector<Progress> seen;
  // There are three kinds of source: a folder, a folder given with a trailing slash that is still
  // named empty, and a link named directly. That link is followed and stored as alias.txt with its
  // target's content.
  auto made = create_zip(dir / "out/new.zip",
                         {(dir / "a/photos").string(), (dir / "a/empty/").string(), (dir / "b/alias.txt").string()}, 5,
                         std::nullopt, Charset::utf8, no_cancel, [&](Progress p) { seen.push_back(std::move(p)); });
  ASSERT_TRUE(made) << made.error().display();
  // Four files: x.jpg, y.jpg, .hidden and alias.txt. The link inside photos is not counted, and
  // bytes are 5000 + 70000 + 1 + 5 = 75006.
  EXPECT_EQ(made->files, 4u);
  EXPECT_EQ(made->bytes, 5000u + 70000 + 1 + 5);
  // A link inside a folder is stored as a link, not followed.
  EXPECT_TRUE(made->warnings.empty());
  EXPECT_EQ(seen.back().files_done, 4u);
  EXPECT_EQ(seen.back().bytes_done, made->bytes);

  auto info = zip_engine::list(dir / "out/new.zip", {});
  ASSERT_TRUE(info);
  auto names = paths_of(*info);
  // Folders first, in walk order; then the files; then the link inside the folder.
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], "photos");
  EXPECT_EQ(names[1], "photos/sub");
  EXPECT_EQ(names[2], "empty");
  std::vector<std::string> files(names.begin() + 3, names.end() - 1);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"alias.txt", "photos/.hidden", "photos/sub/y.jpg", "photos/x.jpg"}));
  EXPECT_EQ(names[6], "alias.txt");
  EXPECT_EQ(names.back(), "photos/link.jpg");

  auto out = zip_engine::extract(dir / "out/new.zip", to(dir / "x"), no_cancel, {});
  ASSERT_TRUE(out) << out.error().display();
  // Extraction restores content and the empty folder, and skips the stored link as it skips any
  // link.
  EXPECT_EQ(read_file(dir / "x/photos/sub/y.jpg"), read_file(dir / "a/photos/sub/y.jpg"));
  EXPECT_EQ(read_file(dir / "x/alias.txt"), "notes");
  EXPECT_TRUE(fs::is_directory(dir / "x/empty"));
  EXPECT_FALSE(fs::exists(dir / "x/photos/link.jpg"));

  // Stored and deflated metadata as the reader sees them.
  auto file = RandomAccessFile::open(dir / "out/new.zip");
  auto reader = zip::Reader::open(*file);
  ASSERT_TRUE(reader);
  for (const auto& f : reader->files()) {
    const bool link = f.name == "photos/link.jpg";
    EXPECT_EQ(f.host(), zip::kHostUnix);
    // Each entry has a Unix host, with 0120777 for the link, 040755 for folders and 0100644 for
    // files. Only files are deflated; folders and the link are stored.
    EXPECT_EQ(f.unix_mode(), link ? 0120777u : f.raw_name_is_dir() ? 040755u : 0100644u) << f.name;
    EXPECT_EQ(f.method, f.raw_name_is_dir() || link ? zip::method::stored : zip::method::deflated) << f.name;
  }
}

TEST(ZipCreate, LevelsPasswordsAndCharsets) {
  TempDir dir;
  write_file(dir / "资料/报告.txt", sample(50000, 5));
  // In the reader's list, index 0 is the folder entry, whose raw name keeps its slash, and index 1
  // is the file.
  auto make = [&](const std::string& name, uint8_t level, std::optional<std::string> pw, Charset cs) {
    auto r = create_zip(dir / name, {(dir / "资料").string()}, level, std::move(pw), cs);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    auto file = RandomAccessFile::open(dir / name);
    auto reader = zip::Reader::open(*file);
    EXPECT_TRUE(reader);
    return reader->files();
  };
  auto stored = make("l0.zip", 0, std::nullopt, Charset::utf8);
  EXPECT_EQ(stored[1].method, zip::method::stored);
  EXPECT_EQ(stored[1].compressed_size, 50000u);
  auto nine = make("l9.zip", 9, std::nullopt, Charset::utf8);
  auto twelve = make("l12.zip", 12, std::nullopt, Charset::utf8);
  // Level 0 stores all 50000 bytes as they are. Level 12 compresses exactly as level 9 does.
  EXPECT_EQ(nine[1].compressed_size, twelve[1].compressed_size);
  EXPECT_LT(nine[1].compressed_size, 50000u);

  // With GBK the folder entry stays UTF-8 with the flag set, while the file's path is written as
  // GBK bytes with the flag clear.
  auto gbk = make("gbk.zip", 5, std::nullopt, Charset::gbk);
  EXPECT_EQ(gbk[0].name, "资料/");
  EXPECT_TRUE(gbk[0].flags & zip::kFlagUtf8);
  EXPECT_EQ(gbk[1].name, "\xD7\xCA\xC1\xCF/\xB1\xA8\xB8\xE6.txt");
  EXPECT_FALSE(gbk[1].flags & zip::kFlagUtf8);
  auto utf8 = make("utf8.zip", 5, std::nullopt, Charset::utf8);
  EXPECT_EQ(utf8[1].name, "资料/报告.txt");
  EXPECT_TRUE(utf8[1].flags & zip::kFlagUtf8);

  // std::string() is a given password, unlike std::nullopt. The folder stays unencrypted, the file
  // is encrypted with AES strength 3, and testing with the same password succeeds.
  auto empty_pw = make("pw.zip", 5, std::string(), Charset::utf8);
  EXPECT_FALSE(empty_pw[0].encrypted());
  EXPECT_TRUE(empty_pw[1].encrypted());
  EXPECT_EQ(empty_pw[1].aes_strength, 3);
  OpenOptions o;
  o.password = "";
  auto tested = zip_engine::test(dir / "pw.zip", o);
  ASSERT_TRUE(tested) << tested.error().display();
  EXPECT_EQ(tested->files, 1u);
}

TEST(ZipCreate, RefusalsLeaveNothingBehind) {
  TempDir dir;
  write_file(dir / "src/a.txt", sample(300000, 6));
  write_file(dir / "src/b.txt", sample(300000, 7));
  write_file(dir / "keep.zip", "old");

  // A source must exist and have a name of its own. '/' has none, and a path ending in .. fails
  // with kind other.
  auto missing = create_zip(dir / "m.zip", {(dir / "nope").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "源文件不存在：" + (dir / "nope").string());
  auto no_name = create_zip(dir / "m.zip", {"/"});
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().display(), "无效的源路径：/");
  auto parent = create_zip(dir / "m.zip", {(dir / "src/..").string()});
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error().kind(), Error::Kind::other);
  auto inside = create_zip(dir / "src/sub/out.zip", {(dir / "src").string()});
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().display(), "压缩包不能保存为源文件本身或源文件夹内：" + (dir / "src/sub/out.zip").string());
  EXPECT_FALSE(fs::exists(dir / "src/sub/out.zip"));

  CancelFlag cancel{false};
  // Cancelling at the first progress report leaves the old keep.zip untouched, and no file whose
  // name holds .vellox-tmp- is left beside it.
  auto cancelled = create_zip(dir / "keep.zip", {(dir / "src").string()}, 5, std::nullopt, Charset::utf8, cancel,
                              [&](Progress) { cancel = true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), Error::Kind::cancelled);
  EXPECT_EQ(read_file(dir / "keep.zip"), "old");
  for (const auto& item : fs::directory_iterator(dir.path()))
    EXPECT_EQ(item.path().filename().string().find(".vellox-tmp-"), std::string::npos) << item.path();

  fs::create_directories(dir / "empty");
  // An empty source folder still makes an archive: one folder entry and zero files.
  auto just_folder = create_zip(dir / "e.zip", {(dir / "empty").string()});
  ASSERT_TRUE(just_folder);
  EXPECT_EQ(just_folder->files, 0u);
  auto listed = zip_engine::list(dir / "e.zip", {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(paths_of(*listed), std::vector<std::string>{"empty"});
}

TEST(ZipList, DataBeforeTheArchiveAndACommentAreTolerated) {
  TempDir dir;
  std::string archive = build_zip({{.name = "a.txt", .data = "alpha"}, {.name = "b.txt", .data = "beta"}});
  // A self-extracting stub in front (offsets not adjusted), and a comment behind the end record.
  std::string comment = std::string(40000, 'c') + "PK\x05\x06 inside the comment";
  // The prefix shifts the whole archive, while the offsets inside it stay as build_zip wrote them.
  std::string shifted = std::string(5000, '\x7F') + archive;
  // The built archive's last two bytes are the end record's comment length, low byte first: 40023
  // gives 87 then 156.
  shifted[shifted.size() - 2] = static_cast<char>(comment.size() & 0xFF);
  shifted[shifted.size() - 1] = static_cast<char>(comment.size() >> 8);
  write_file(dir / "sfx.zip", shifted + comment);
  auto info = zip_engine::list(dir / "sfx.zip", {});
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(paths_of(*info), (std::vector<std::string>{"a.txt", "b.txt"}));
  auto out = zip_engine::extract(dir / "sfx.zip", to(dir / "out"), no_cancel, {});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(read_file(dir / "out/b.txt"), "beta");
}
