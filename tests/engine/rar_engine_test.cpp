// The RAR engine: listing, testing and extraction over archives built byte by byte here
// (stored members, unsafe names, links, damaged checksums) and over the RAR 5 corpus; the
// reader's errors as the engine's texts.
#include <gtest/gtest.h>
#include <isa-l/crc.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine.h"
#include "formats/rar/engine.h"
#include "support/one_by_one.h"
#include "support/rar_builder.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace vellox;
using namespace vellox::testing;

// While raised, every close() in this program reports EIO after really closing: what a network
// file system or a full disk does when a delayed write fails. Defined here, it stands in for the
// C library's close for the whole test program.
static std::atomic<bool> g_close_fails{false};
// Calls the raw system call rather than close itself, which would call this function again, so the
// descriptor is always really released. Only a close that succeeded is turned into EIO, and only
// while the flag is raised. A close that failed keeps its own errno and result.
extern "C" int close(int fd) {
  long r = ::syscall(SYS_close, fd);
  if (r == 0 && g_close_fails.load()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(r);
}

namespace {

// Every corpus test reads from here. VX_CORPUS_DIR has to be defined when this file is compiled.
const fs::path kCorpus = fs::path(VX_CORPUS_DIR) / "rar";

using Member = Rar5Member;

using TempDir = vellox::testing::Scratch;

// The stream is a temporary, so it is flushed and closed before the return. Its close goes through
// the close above, so it must not run while g_close_fails is raised. Returning the path lets a
// call be written inside list(...) or extract(...).
fs::path write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// Only dest is set; password, entries and overwrite keep their defaults. Tests that need more
// change the returned value.
ExtractOptions to(const fs::path& dest) {
  ExtractOptions o;
  o.dest = dest.string();
  return o;
}

// Positional fields, as the tests below use them: name, data, directory flag, link target, and a
// flag that gives the member a damaged checksum. Indexes run 0 to 5. bad.txt comes last so that
// pop_back gives the same archive without the damage.
const std::vector<Member> kSample = {
    {"hello.txt", "Hello, RAR"},
    {"..\\evil.txt", "evil"},
    {"folder\\", "", true},
    {"folder\\link", "", false, "/etc/passwd"},
    {"folder\\inner.txt", "inner"},
    {"bad.txt", "damaged", false, "", true},
};

}  // namespace

TEST(RarEngine, ListsMembersInTheEngineForm) {
  TempDir t;
  // Listing does not read member data, so the damaged bad.txt still gives a successful listing of
  // all six entries.
  const auto archive = write_file(t.path() / "a.rar", rar5(kSample));
  auto info = rar_engine::list(archive, {});
  ASSERT_TRUE(info.ok()) << info.error().display();
  ASSERT_EQ(info->entries.size(), 6u);
  EXPECT_EQ(info->format, Format::rar);
  const auto& e = info->entries;
  // The stored "..\\evil.txt" is only turned into slashes here. Listing keeps unsafe names and
  // does not warn; only extraction skips them.
  EXPECT_EQ(e[1].path, "../evil.txt");
  EXPECT_EQ(e[1].name, "evil.txt");
  // The stored "folder\\" loses its trailing separator and is marked as a directory by attrs "D".
  EXPECT_EQ(e[2].path, "folder");
  EXPECT_EQ(e[2].attrs, "D");
  EXPECT_TRUE(e[2].is_dir);
  EXPECT_EQ(e[3].path, "folder/link");
  EXPECT_EQ(e[3].attrs, "L");
  EXPECT_EQ(e[4].name, "inner.txt");
  EXPECT_EQ(e[4].index, 4u);
  EXPECT_EQ(e[0].size, 10u);
  EXPECT_EQ(e[0].compressed, 10u);
  EXPECT_EQ(e[0].modified, 1700000000);
  EXPECT_EQ(e[0].crc, crc_of("Hello, RAR"));
  EXPECT_EQ(e[0].attrs, "A");
  // Only the four members with data count: hello 10, evil 4, inner 5, bad 7, which is 26. The
  // directory and the link add nothing.
  EXPECT_EQ(info->total_size, 10u + 4 + 5 + 7);
  EXPECT_FALSE(info->encrypted);
}

TEST(RarEngine, EntryNameTurnsBackslashesAndDropsTrailingSlashes) {
  EXPECT_EQ(rar_engine::entry_name("a\\b\\c.txt"), "a/b/c.txt");
  // Both backslashes become slashes, then every trailing slash goes: "dir\\\\/" becomes "dir///"
  // and then "dir".
  EXPECT_EQ(rar_engine::entry_name("dir\\\\/"), "dir");
  // Dot segments are left as they are; only separators change.
  EXPECT_EQ(rar_engine::entry_name("./x"), "./x");
  EXPECT_EQ(rar_engine::entry_name("\\"), "");
}

TEST(RarEngine, ExtractWarnsAboutUnsafeNamesAndLinksAndStopsAtABadChecksum) {
  TempDir t;
  const auto archive = write_file(t.path() / "a.rar", rar5(kSample));
  const fs::path dest = t.path() / "out";
  CancelFlag cancel{false};
  auto r = rar_engine::extract(archive, to(dest), cancel, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::corrupt);
  // The message names the failing member, so the caller can tell which file was bad.
  EXPECT_EQ(r.error().display(), "归档已损坏：数据校验失败：bad.txt");
  // Members before the damaged one stay; nothing lands outside dest; no link is made.
  EXPECT_EQ(read_file(dest / "hello.txt"), "Hello, RAR");
  EXPECT_EQ(read_file(dest / "folder/inner.txt"), "inner");
  // dest is t/out, so "../evil.txt" would have landed directly in t.
  EXPECT_FALSE(fs::exists(t.path() / "evil.txt"));
  // symlink_status is used because a plain exists() would follow a link to /etc/passwd and test
  // that file instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "folder/link")));

  // Without the damaged member the same run succeeds and reports its warnings.
  auto good = kSample;
  good.pop_back();
  const auto archive2 = write_file(t.path() / "b.rar", rar5(good));
  auto ok = rar_engine::extract(archive2, to(t.path() / "out2"), cancel, {});
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  // Two files: hello.txt and folder/inner.txt. The unsafe name and the link are skipped, and the
  // directory is not counted. The 15 bytes are 10 plus 5.
  EXPECT_EQ(ok->files, 2u);
  EXPECT_EQ(ok->bytes, 15u);
  ASSERT_EQ(ok->warnings.size(), 2u);
  // Warnings come in archive order: the unsafe name at index 1 before the link at index 3.
  EXPECT_EQ(ok->warnings[0], "跳过不安全路径 ../evil.txt: 不安全的路径：../evil.txt");
  EXPECT_EQ(ok->warnings[1], "跳过符号链接：folder/link");
}

TEST(RarEngine, TestReportsTheDamagedMemberAndCountsTheGoodOnes) {
  TempDir t;
  auto r = rar_engine::test(write_file(t.path() / "a.rar", rar5(kSample)), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "归档已损坏：数据校验失败：bad.txt");
  auto good = kSample;
  good.pop_back();
  auto ok = rar_engine::test(write_file(t.path() / "b.rar", rar5(good)), {});
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  // Unlike extraction, the test run counts evil.txt and the link as well: hello, evil, link and
  // inner make 4 files. The bytes are 10 + 4 + 5 = 19.
  EXPECT_EQ(ok->files, 4u);  // the link is read too (it has no data)
  EXPECT_EQ(ok->bytes, 19u);
}

TEST(RarEngine, ExtractsTheChosenEntriesInArchiveOrderWithProgress) {
  TempDir t;
  std::vector<Member> members;
  // Member mi holds 100+i copies of the letter 'a'+i, so m2 is 102 'c' and m5 is 105 'f'.
  for (int i = 0; i < 6; ++i) members.push_back({"m" + std::to_string(i), std::string(100 + i, char('a' + i))});
  const auto archive = write_file(t.path() / "a.rar", rar5(members));
  auto options = to(t.path() / "out");
  // The indexes are given out of order on purpose. Progress below shows m2 before m5, so
  // extraction follows archive order, not the order of this list.
  options.entries = std::vector<uint64_t>{5, 2};
  std::vector<Progress> seen;
  CancelFlag cancel{false};
  auto r = rar_engine::extract(archive, options, cancel, [&](Progress p) { seen.push_back(p); });
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->files, 2u);
  // 102 bytes from m2 plus 105 from m5.
  EXPECT_EQ(r->bytes, 207u);
  // Only a lower bound is checked, so the number of progress reports per member is not fixed by
  // this test.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front().current, "m2");
  EXPECT_EQ(seen.back().current, "m5");
  EXPECT_EQ(seen.back().files_done, 2u);
  EXPECT_EQ(seen.back().files_total, 2u);
  EXPECT_EQ(seen.back().bytes_done, 207u);
  EXPECT_EQ(seen.back().bytes_total, 207u);
  EXPECT_EQ(read_file(t.path() / "out/m5"), std::string(105, 'f'));
  EXPECT_FALSE(fs::exists(t.path() / "out/m0"));
}

TEST(RarEngine, CancellingDuringALargeMemberEndsCancelled) {
  TempDir t;
  // A 1 MiB member, so extraction reports progress more than once before the member is finished.
  const auto archive = write_file(t.path() / "a.rar", rar5({{"big.bin", std::string(1 << 20, 'x')}}));
  CancelFlag cancel{false};
  int calls = 0;
  auto r = rar_engine::extract(archive, to(t.path() / "out"), cancel, [&](Progress) {
    // The flag is raised inside the second progress report. The engine must check it before
    // writing the next chunk.
    if (++calls == 2) cancel = true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::cancelled);
  EXPECT_EQ(r.error().display(), "已取消");
  EXPECT_EQ(calls, 2);  // the flag stops the very next chunk
}

TEST(RarEngine, AnUnreadableHeaderIsReportedNotAShorterList) {
  TempDir t;
  std::string bytes = rar5({{"one", "1"}, {"two", "22"}, {"three", "333"}});
  // find returns the first "three" in the bytes, which sits in the third member's header, so the
  // damage is in a header and not in data.
  const auto at = bytes.find("three");
  bytes[at] ^= 0x20;  // the third header no longer matches its CRC
  const auto archive = write_file(t.path() / "a.rar", bytes);
  auto info = rar_engine::list(archive, {});
  ASSERT_FALSE(info.ok());
  // A listing that stopped early would look complete, so list must fail rather than return the
  // first two entries.
  EXPECT_EQ(info.error().display(), "归档已损坏：header checksum mismatch");
  auto tested = rar_engine::test(archive, {});
  ASSERT_FALSE(tested.ok());
  EXPECT_EQ(tested.error().display(), "归档已损坏：header checksum mismatch");
  // Extraction writes the members before the damage, then fails.
  CancelFlag cancel{false};
  auto r = rar_engine::extract(archive, to(t.path() / "out"), cancel, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::corrupt);
  // Extraction is streaming: "one" and "two" are written before the bad header is reached.
  EXPECT_EQ(read_file(t.path() / "out/two"), "22");
}

TEST(RarEngine, ReaderErrorsBecomeTheEngineTexts) {
  using rar::RarError;
  struct Case {
    RarError error;
    bool password;
    Error::Kind kind;
    std::string display;
  };
  const std::vector<Case> cases = {
      {RarError::cancelled(), false, Error::Kind::cancelled, "已取消"},
      {RarError::from_io(IoError{5, "Input/output error"}), false, Error::Kind::io, "IO: Input/output error"},
      // Cancellation is a kind, never a text: an interrupted call that mentions it is still io.
      {RarError::from_io(IoError{4, "cancelled"}), false, Error::Kind::io, "IO: cancelled"},
      {RarError::not_rar(), false, Error::Kind::unsupported, "不支持的格式：不是有效的 RAR 归档（签名不符）"},
      {RarError::unsupported_version(4), false, Error::Kind::unsupported, "不支持的格式：不支持的 RAR 版本：4"},
      {RarError::crc_mismatch("photo.jpg"), false, Error::Kind::corrupt, "归档已损坏：数据校验失败：photo.jpg"},
      {RarError::blake2_mismatch("a"), false, Error::Kind::corrupt, "归档已损坏：BLAKE2 校验失败：a"},
      {RarError::volume_checksum_mismatch("a"), false, Error::Kind::corrupt, "归档已损坏：分卷数据校验失败：a"},
      {RarError::missing_volume(2, "v/big"), false, Error::Kind::other, "缺少第 2 卷，无法解压 v/big"},
      {RarError::password_needed(), false, Error::Kind::password_required, "需要密码"},
      {RarError::password_needed(), true, Error::Kind::wrong_password, "密码错误"},
      {RarError::wrong_password(), false, Error::Kind::wrong_password, "密码错误"},
      {RarError::unsupported_method(6, 5), false, Error::Kind::unsupported, "不支持的格式：不支持的 RAR 压缩方法 6（版本 5）"},
      {RarError::unsupported_encryption(1), false, Error::Kind::unsupported, "不支持的格式：不支持的 RAR 加密版本：1"},
      {RarError::limit("too big"), false, Error::Kind::limit, "超出限制：too big"},
      {RarError::corrupt("invalid Huffman table"), false, Error::Kind::corrupt, "归档已损坏：invalid Huffman table"},
  };
  for (const auto& c : cases) {
    // The second argument says whether a password was supplied; only password_needed is shown to
    // depend on it.
    const Error e = rar::to_engine_error(c.error, c.password);
    EXPECT_EQ(e.kind(), c.kind) << c.display;
    EXPECT_EQ(e.display(), c.display);
  }
}

TEST(RarEngine, NotARarArchive) {
  TempDir t;
  // The text starts with "Rar" but the signature check still refuses it, so the result is
  // unsupported rather than corrupt.
  auto r = rar_engine::list(write_file(t.path() / "x.rar", "Rar?not really an archive"), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "不支持的格式：不是有效的 RAR 归档（签名不符）");
  // A file that cannot be opened is an io error, not a format error.
  auto missing = rar_engine::list(t.path() / "absent.rar", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), Error::Kind::io);
}

TEST(RarEngine, UnusableCompressionSettingsAreRefusedBeforeAnyData) {
  TempDir t;
  CancelFlag cancel{false};
  struct Case {
    uint64_t info;
    uint64_t size;
    std::string display;
  };
  const std::vector<Case> cases = {
      // method 6 does not exist
      {6u << 7, 10, "不支持的格式：不支持的 RAR 压缩方法 6（版本 5）"},
      // a later algorithm version
      {2 | 3u << 7, 10, "不支持的格式：不支持的 RAR 压缩方法 3（版本 5）"},
      // a 128 GiB dictionary for 8 GiB of data: more than the reader allows
      {1 | 3u << 7 | 20u << 10, uint64_t{8} << 30, "超出限制：RAR dictionary of 131072 MiB exceeds the limit of 4096 MiB"},
  };
  // Every case writes over the same a.rar and extracts into the same out folder. The final check
  // shows that no case ever creates m.bin.
  for (const auto& c : cases) {
    Member m{"m.bin", std::string(16, 'x')};
    m.info = c.info;
    m.size = c.size;
    const auto archive = write_file(t.path() / "a.rar", rar5({m}));
    auto r = rar_engine::extract(archive, to(t.path() / "out"), cancel, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_FALSE(fs::exists(t.path() / "out/m.bin"));
  }
  // A large dictionary over little data asks for no more than the data: not refused.
  Member small{"small.bin", std::string(16, 'x')};
  // This is the same info as the refused case, but size is left as the builder sets it. Only the
  // small size differs, and the dictionary check passes.
  small.info = 1 | 3u << 7 | 20u << 10;
  auto r = rar_engine::extract(write_file(t.path() / "b.rar", rar5({small})), to(t.path() / "out"), cancel, {});
  ASSERT_FALSE(r.ok());
  // The result is corrupt rather than limit, which shows the dictionary check let it through and
  // decoding failed later.
  EXPECT_EQ(r.error().kind(), Error::Kind::corrupt);  // the 16 bytes are not a valid stream
}

TEST(RarEngine, TheDispatcherSendsRarArchivesHere) {
  TempDir t;
  const auto archive = write_file(t.path() / "a.rar", rar5({{"a.txt", "abc"}}));
  // This goes through the general entry point instead of rar_engine. The format and the entries
  // show the RAR engine did the work.
  auto info = vellox::list(archive, {});
  ASSERT_TRUE(info.ok()) << info.error().display();
  EXPECT_EQ(info->format, Format::rar);
  ASSERT_EQ(info->entries.size(), 1u);
  EXPECT_EQ(info->entries[0].path, "a.txt");
  CancelFlag cancel{false};
  auto r = vellox::extract(archive, to(t.path() / "out"), cancel, {});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(read_file(t.path() / "out/a.txt"), "abc");
}

// ---- the corpus ----

TEST(RarEngine, EncryptedArchivesNeedTheRightPassword) {
  TempDir t;
  CancelFlag cancel{false};
  for (const char* name : {"rar5-psw.rar", "rar5-psw-blake.rar", "rar5-hpsw.rar"}) {
    SCOPED_TRACE(name);
    const fs::path archive = kCorpus / name;
    // An empty password counts as no password: both give "password required", not "wrong
    // password".
    for (const std::optional<std::string>& none : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
      OpenOptions o;
      o.password = none;
      auto r = rar_engine::test(archive, o);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(), "需要密码");
    }
    OpenOptions wrong;
    wrong.password = "wrong";
    auto w = rar_engine::test(archive, wrong);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().display(), "密码错误");

    // Each archive gets its own folder, named after the archive, so the size checks below see only
    // its files.
    auto options = to(t.path() / name);
    options.password = "password";
    auto r = rar_engine::extract(archive, options, cancel, {});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_GE(r->files, 2u);
    // OpenOptions is built in place: the password, then the charset left to autodetect.
    auto info = rar_engine::list(archive, OpenOptions{std::string("password"), Charset::autodetect});
    ASSERT_TRUE(info.ok());
    EXPECT_TRUE(info->encrypted);
    for (const auto& e : info->entries)
      if (!e.is_dir) {
        // Each extracted file's size on disk must match the size the listing reports, which ties
        // list and extract together.
        EXPECT_EQ(fs::file_size(t.path() / name / e.path), e.size) << e.path;
      }
  }
}

TEST(RarEngine, SymlinkTraversalWritesNothingOutsideTheDestination) {
  TempDir t;
  const fs::path dest = t.path() / "dest";
  CancelFlag cancel{false};
  auto r = rar_engine::extract(kCorpus / "rar5-evil-symlink-traversal.rar", to(dest), cancel, {});
  ASSERT_TRUE(r.ok()) << r.error().display();
  // The link named "up" is the only thing skipped, so the traversal comes from a link and not from
  // an unsafe name.
  EXPECT_EQ(r->warnings, std::vector<std::string>{"跳过符号链接：up"});
  EXPECT_FALSE(fs::is_symlink(dest / "up"));
  EXPECT_FALSE(fs::exists(t.path() / "pwned.txt"));
  // rfind(dest, 0) == 0 is a prefix test: every path under t must begin with dest. Any file
  // written beside dest or above it fails here.
  for (const auto& e : fs::recursive_directory_iterator(t.path()))
    EXPECT_EQ(e.path().string().rfind(dest.string(), 0), 0u) << e.path();
}

TEST(RarEngine, AVolumeAloneListsButCannotExtractTheContinuedMember) {
  TempDir t;
  // Alone in its folder: the other volumes of its set are not there.
  const fs::path archive = t.path() / "rar5-vols.part1.rar";
  // The volume is copied into an empty scratch folder so that no other volume of its set can be
  // found next to it.
  fs::copy_file(kCorpus / "rar5-vols.part1.rar", archive);
  auto info = rar_engine::list(archive, {});
  ASSERT_TRUE(info.ok()) << info.error().display();
  ASSERT_FALSE(info->entries.empty());
  EXPECT_EQ(info->entries[0].path, "vols/bigfile.txt");
  // The full 205000 bytes come from the header in this volume, even though the member's data
  // continues in volume 2.
  EXPECT_EQ(info->entries[0].size, 205000u);
  CancelFlag cancel{false};
  auto r = rar_engine::extract(archive, to(t.path() / "out"), cancel, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::other);
  EXPECT_EQ(r.error().display(), "缺少第 2 卷，无法解压 vols/bigfile.txt");
}

TEST(RarEngine, HardLinksComeOutAsCopiesOfTheirTarget) {
  TempDir t;
  CancelFlag cancel{false};
  // Extracting into t itself, so stest1 to stest3 sit directly under t.path().
  auto r = rar_engine::extract(kCorpus / "rar5-hlink.rar", to(t.path()), cancel, {});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->files, 3u);
  const std::string first = read_file(t.path() / "stest1.txt");
  EXPECT_EQ(first.size(), 2048u);
  EXPECT_EQ(read_file(t.path() / "stest2.txt"), first);
  // A hard link is written as a plain file with its target's bytes, never as a symlink.
  EXPECT_FALSE(fs::is_symlink(t.path() / "stest3.txt"));
  EXPECT_EQ(read_file(t.path() / "stest3.txt"), first);
}

// Damaged and cut-off archives end in errors, never in a crash or a hang.
// Mutated and cut archives: every operation fails with a kind that says the archive is at fault
// (or, for a change that every check lets through, gives exactly what the intact archive gives):
// damage is never accepted silently, and an I/O error or a crash is never the answer.
TEST(RarEngine, DamagedArchivesFailCleanly) {
  TempDir t;
  // A fixed seed makes the same mutations happen in the same order on every run, so a failure can
  // be repeated.
  std::mt19937 rng(7);
  CancelFlag cancel{false};
  // These are the kinds that blame the archive. io, other and cancelled are not allowed, because a
  // damaged input must not look like a disk fault.
  const auto at_fault = [](const Error& e) {
    switch (e.kind()) {
      case Error::Kind::corrupt:
      case Error::Kind::unsupported:
      case Error::Kind::wrong_password:
      case Error::Kind::password_required:
      case Error::Kind::limit:
        return true;
      default:
        return false;
    }
  };
  // These counts feed the check at the end: runs is 4 archives times 150 rounds, 600 in all.
  size_t refused = 0, runs = 0;
  for (const char* name : {"rar5-solid-qo.rar", "rar5-blake.rar", "rar5-subdirs.rar", "rar5-symlink-unix.rar"}) {
    SCOPED_TRACE(name);
    const std::string bytes = read_file(kCorpus / name);
    OpenOptions o;
    o.password = "password";
    auto options = to(t.path() / "out");
    options.password = "password";
    // The password is set even for archives that need none, so one set of options serves all four
    // files.
    options.overwrite = OverwritePolicy::overwrite;
    // What the intact archive gives.
    const auto intact = write_file(t.path() / "intact.rar", bytes);
    auto listed_intact = rar_engine::list(intact, o);
    ASSERT_TRUE(listed_intact) << listed_intact.error().display();
    options.dest = (t.path() / "reference").string();
    ASSERT_TRUE(rar_engine::extract(intact, options, cancel, {}));
    const auto reference = tree_of(t.path() / "reference");
    options.dest = (t.path() / "out").string();

    for (int round = 0; round < 150; ++round) {
      SCOPED_TRACE(round);
      std::string damaged = bytes;
      // Every third round cuts the archive to a random length from 0 up to one byte short of the
      // whole. The other rounds change 1 to 4 bytes.
      if (round % 3 == 0) {
        damaged.resize(rng() % bytes.size());
      } else {
        // XOR with 1 to 255 is never 0, so each pick changes its byte. Two picks may still land on
        // the same byte and cancel out.
        for (int k = 0; k < 1 + round % 4; ++k) damaged[rng() % damaged.size()] ^= static_cast<char>(1 + rng() % 255);
      }
      const auto archive = write_file(t.path() / "d.rar", damaged);
      ++runs;
      auto listed = rar_engine::list(archive, o);
      if (!listed) {
        EXPECT_TRUE(at_fault(listed.error())) << listed.error().display();
      }
      auto tested = rar_engine::test(archive, o);
      if (!tested) {
        EXPECT_TRUE(at_fault(tested.error())) << tested.error().display();
      }
      // Clearing out before each extraction means the tree comparison sees only what this round
      // wrote.
      fs::remove_all(t.path() / "out");
      auto extracted = rar_engine::extract(archive, options, cancel, {});
      if (!extracted) {
        EXPECT_TRUE(at_fault(extracted.error())) << extracted.error().display();
        ++refused;
        // Refused runs stop here. Only accepted runs go on to the comparison with the intact
        // archive.
        continue;
      }
      // Accepted: then it is the intact archive's content, entry for entry and byte for byte.
      ASSERT_TRUE(listed) << "extracted, but the listing failed: " << listed.error().display();
      EXPECT_EQ(listed->entries.size(), listed_intact->entries.size());
      EXPECT_TRUE(tested) << "extracted, but the test failed";
      // An accepted mutation must give exactly what the intact archive gives, so a change that
      // slips past every check cannot alter any output.
      EXPECT_TRUE(tree_of(t.path() / "out") == reference) << "accepted damage changed what was extracted";
    }
  }
  // Most of the damage is found; a test whose mutations all slip through would test nothing.
  EXPECT_GT(refused, runs / 2);
}

TEST(RarEngine, AFileWhoseCloseFailsFailsTheExtraction) {
  TempDir t;
  const auto archive = write_file(t.path() / "a.rar", rar5({{"kept.txt", "old"}}));
  const fs::path dest = t.path() / "out";
  fs::create_directories(dest);
  // A file already in the destination, which the overwrite policy would let the extraction
  // replace.
  write_file(dest / "kept.txt", "the user's file");
  auto options = to(dest);
  options.overwrite = OverwritePolicy::overwrite;
  CancelFlag cancel{false};
  // Raised only around the one call. Every close in the program fails while it is up, including
  // those made by the test's own file helpers.
  g_close_fails = true;
  auto r = rar_engine::extract(archive, options, cancel, {});
  // Lowered before any assertion, so an ASSERT that returns early cannot leave later tests with
  // failing closes.
  g_close_fails = false;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::io);
  // The EIO set by the close above reaches the caller as the error's code.
  EXPECT_EQ(r.error().io_code(), EIO);
  // The file it would have replaced is untouched, and nothing else is left in the folder.
  EXPECT_EQ(read_file(dest / "kept.txt"), "the user's file");
  // Exactly one entry: kept.txt, with no partly written file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
}
