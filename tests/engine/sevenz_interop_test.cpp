// 7-Zip (7zz) as the oracle, both ways: archives it makes with every method we read come out
// byte-exact here, and archives we make pass its test and keep their names secret.
#include <gtest/gtest.h>

#include <map>

#include "engine.h"
#include "formats/sevenz/engine.h"
#include "sevenz_test_util.h"

using namespace vellox;
using namespace sztest;

namespace {

// What one path under the source folder should become: a folder, or a file with exactly these
// bytes. It is keyed in expected_ by its path relative to src_.
struct Expect {
  bool is_dir;
  std::string data;
};

// SetUp builds a fixed source tree in src_ and records every file and folder in expected_. Tests
// then archive it, with make_with_7zz or the engine, and compare the result against expected_:
// check_listing for the engine's listing, check_tree for a folder that either tool extracted into.
class SevenZipInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body, so every test here needs 7zz on the PATH.
    if (!have_tool("7zz")) GTEST_SKIP() << "7zz missing";
    src_ = scratch_ / "src";
    // These five add calls are the files that the tests count as 5u. Together with the four
    // folders recorded below, expected_ holds nine paths.
    add("text.txt", text_data(150000, 11));
    add("noise.bin", noise(30000, 12));
    // Machine code for the branch filters: the test binary itself, cut to a modest size.
    std::string self = read_file("/proc/self/exe");
    // std::min keeps at most the first 120000 bytes; a smaller binary is taken whole.
    add("code/x86.bin", self.substr(0, std::min<size_t>(self.size(), 120000)));
    add("深/层/名字.txt", "内容\n");
    // An empty file: check_listing compares its size but not its CRC.
    add("empty.txt", "");
    // No file lies inside empty_dir, so it is created on its own; it is recorded by hand below.
    fs::create_directories(src_ / "empty_dir");
    // Folders implied by file paths are listed as entries of their own, and check_listing demands
    // an exact count, so each is recorded here.
    expected_["empty_dir"] = {true, ""};
    expected_["code"] = {true, ""};
    expected_["深"] = {true, ""};
    expected_["深/层"] = {true, ""};
  }
  // Writes the file and records the same bytes under the same relative name, which both checks
  // look up.
  void add(const std::string& name, const std::string& data) {
    write_file(src_ / name, data);
    expected_[name] = {false, data};
  }
  // 7zz run inside the source folder so entry names are relative to it.
  fs::path make_with_7zz(const std::string& name, const std::string& switches) {
    // The archive goes into scratch_, beside src_ and not inside it, so the "*" below never picks
    // up the archive being written.
    fs::path archive = scratch_ / name;
    // The "--" ends the switch list, so no file name given by "*" can be read as a switch.
    std::string cmd = "cd " + shell_quote(src_.string()) + " && 7zz a -bd " + shell_quote(archive.string()) + " " +
                      switches + " -- *";
    // This uses EXPECT and not ASSERT so the path is still returned; the message shows the exact
    // command that failed.
    EXPECT_EQ(run(cmd), 0) << cmd;
    return archive;
  }
  // Entries are keyed by path, so their order does not matter. Comparing the map's size with
  // expected_ catches extra entries, missing ones and repeated paths, since a repeat shrinks the
  // map.
  void check_listing(const ArchiveInfo& info) {
    std::map<std::string, const Entry*> seen;
    for (const auto& e : info.entries) seen[e.path] = &e;
    ASSERT_EQ(seen.size(), expected_.size());
    for (const auto& [path, want] : expected_) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(seen.count(path));
      const Entry& e = *seen[path];
      EXPECT_EQ(e.is_dir, want.is_dir);
      if (!want.is_dir) {
        EXPECT_EQ(e.size, want.data.size());
        // The CRC is compared only for non-empty data, so an empty file may come with or without
        // one.
        if (!want.data.empty()) EXPECT_EQ(e.crc, crc_of(want.data));
      }
    }
  }
  // Only the paths in expected_ are checked, so extra files in root go unnoticed.
  void check_tree(const fs::path& root) {
    for (const auto& [path, want] : expected_) {
      SCOPED_TRACE(path);
      if (want.is_dir) {
        EXPECT_TRUE(fs::is_directory(root / path));
      } else {
        ASSERT_TRUE(fs::is_regular_file(root / path));
        // EXPECT_TRUE on == and not EXPECT_EQ, so a mismatch does not print both file contents, up
        // to 150 KB each.
        EXPECT_TRUE(read_file(root / path) == want.data);
      }
    }
  }

  // One temporary folder holds src, every archive and every output folder of a test.
  Scratch scratch_;
  fs::path src_;
  std::map<std::string, Expect> expected_;
  // Never set here; it is passed to each extract and create call.
  CancelFlag cancel_{false};
};

}  // namespace

TEST_F(SevenZipInterop, ArchivesFrom7zzListAndExtractByteExact) {
  // name is used for both the archive file and its out_ folder. The switches go to 7zz, and
  // password goes to the engine; it is set exactly when the switches contain -pPASS.
  struct Case {
    const char* name;
    const char* switches;
    std::optional<std::string> password;
  };
  // -m0 picks the main coder, -mf adds a filter in front of the default coder, -ms sets solid
  // blocks (off, or two files per block), and -mhe=on encrypts the header, names included.
  const Case cases[] = {
      {"lzma", "-m0=LZMA", {}},           {"lzma2", "-m0=LZMA2 -mx=9", {}}, {"ppmd", "-m0=PPMd:mem=1m:o=16", {}},
      {"bzip2", "-m0=BZip2", {}},         {"deflate", "-m0=Deflate", {}},   {"copy", "-m0=Copy", {}},
      {"deflate64", "-m0=Deflate64", {}},
      {"bcj", "-mf=BCJ", {}},             {"bcj2", "-mf=BCJ2", {}},         {"arm", "-mf=ARM", {}},
      {"armt", "-mf=ARMT", {}},           {"arm64", "-mf=ARM64", {}},       {"ppc", "-mf=PPC", {}},
      {"sparc", "-mf=SPARC", {}},         {"ia64", "-mf=IA64", {}},         {"delta", "-mf=Delta:4", {}},
      {"nonsolid", "-ms=off", {}},        {"blocks", "-ms=2f -mx=1", {}},   {"aes", "-pPASS", "PASS"},
      {"aes_mhe", "-pPASS -mhe=on", "PASS"}, {"ppmd_aes", "-m0=PPMd -pPASS -mhe=on", "PASS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = make_with_7zz(std::string(c.name) + ".7z", c.switches);
    OpenOptions o;
    // The engine gets a password only in the cases where 7zz was given one.
    o.password = c.password;
    auto info = vellox::list(archive, o);
    ASSERT_TRUE(info.ok()) << info.error().display();
    EXPECT_EQ(info->format, Format::sevenz);
    check_listing(*info);
    // The archive-wide flag must follow the password even in "aes", where names stay plain and
    // only data is encrypted.
    EXPECT_EQ(info->encrypted, c.password.has_value());

    ExtractOptions x;
    x.dest = (scratch_ / (std::string("out_") + c.name)).string();
    x.password = c.password;
    auto done = vellox::extract(archive, x, cancel_, {});
    ASSERT_TRUE(done.ok()) << done.error().display();
    // Five regular files; folders are not counted here.
    EXPECT_EQ(done->files, 5u);
    check_tree(x.dest);
  }
}

TEST_F(SevenZipInterop, EncryptedHeadersNeedThePassword) {
  fs::path archive = make_with_7zz("mhe.7z", "-pPASS -mhe=on");
  OpenOptions none;
  // With the header encrypted, even listing needs the password. A missing password and a wrong one
  // must give different codes.
  EXPECT_EQ(vellox::list(archive, none).error().code(), "password_required");
  OpenOptions wrong;
  wrong.password = "nope";
  EXPECT_EQ(vellox::list(archive, wrong).error().code(), "wrong_password");
  // Names visible, data encrypted: listing works, testing wants the password.
  fs::path data_only = make_with_7zz("data_only.7z", "-pPASS");
  // Without -mhe the names are plain, so listing needs no password.
  auto info = vellox::list(data_only, none);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->encrypted);
  // Testing decodes the data, so here the password becomes required.
  EXPECT_EQ(vellox::test(data_only, none).error().code(), "password_required");
  EXPECT_EQ(vellox::test(data_only, wrong).error().code(), "wrong_password");
}

// -v20k splits the archive into 20 KB parts named vol.7z.001, vol.7z.002 and so on. Listing
// through the second part and extracting through the first must both find the whole set.
TEST_F(SevenZipInterop, SevenZipsOwnVolumesAreReadThroughAnyPart) {
  make_with_7zz("vol.7z", "-v20k -mx=1");
  // Without a second part the test would not exercise volumes at all.
  ASSERT_TRUE(fs::exists(scratch_ / "vol.7z.002"));
  OpenOptions o;
  auto info = vellox::list(scratch_ / "vol.7z.002", o);
  ASSERT_TRUE(info.ok()) << info.error().display();
  check_listing(*info);
  ExtractOptions x;
  x.dest = (scratch_ / "out").string();
  auto done = vellox::extract(scratch_ / "vol.7z.001", x, cancel_, {});
  ASSERT_TRUE(done.ok()) << done.error().display();
  check_tree(scratch_ / "out");
}

// The engine creates an archive with each level and password combination. 7zz must then test it,
// show its methods and names, and extract it to the same tree.
TEST_F(SevenZipInterop, ArchivesWeWritePass7zzAndKeepNamesSecret) {
  // Level 0 must store with Copy and level 5 must use LZMA2, as the -slt check below expects.
  for (uint8_t level : {0, 5}) {
    for (bool with_password : {false, true}) {
      SCOPED_TRACE(std::to_string(level) + (with_password ? " with password" : ""));
      fs::path archive = scratch_ / ("ours" + std::to_string(level) + (with_password ? "p" : "") + ".7z");
      CreateOptions c;
      c.dest = archive.string();
      c.format = Format::sevenz;
      c.level = level;
      if (with_password) c.password = "PASS";
      // The sources are the top-level items of src_, so the stored names match the keys of
      // expected_.
      for (const auto& e : fs::directory_iterator(src_)) c.sources.push_back(e.path().string());
      auto made = vellox::create(c, cancel_, {});
      ASSERT_TRUE(made.ok()) << made.error().display();
      EXPECT_EQ(made->files, 5u);

      std::string pw = with_password ? " -pPASS" : "";
      // The exit status is 0 only when 7zz finds no error in the archive.
      EXPECT_EQ(run("7zz t" + pw + " " + shell_quote(archive.string())), 0);
      std::string slt = capture("7zz l -slt" + pw + " " + shell_quote(archive.string()));
      // The technical listing must show the UTF-8 name unchanged.
      EXPECT_NE(slt.find("Path = 深/层/名字.txt"), std::string::npos);
      EXPECT_NE(slt.find(level == 0 ? "Method = Copy" : "Method = LZMA2"), std::string::npos);
      if (with_password) {
        EXPECT_NE(slt.find("7zAES"), std::string::npos);
        // With a password the names are encrypted too, so a wrong password must make even listing
        // fail.
        EXPECT_NE(run("7zz l -pWRONG " + shell_quote(archive.string())), 0);
        // A listing with no password must not reveal any file name.
        std::string blind = capture("7zz l " + shell_quote(archive.string()));
        EXPECT_EQ(blind.find("text.txt"), std::string::npos);
      }
      fs::path out = scratch_ / ("by7zz" + std::to_string(level) + (with_password ? "p" : ""));
      // -y answers every prompt with yes. The output folder is glued to -o with no space, as 7-Zip
      // expects.
      ASSERT_EQ(run("7zz x -y" + pw + " -o" + shell_quote(out.string()) + " " + shell_quote(archive.string())), 0);
      check_tree(out);
    }
  }
}

TEST_F(SevenZipInterop, FilesLargerThanOneCompressionBlockStayOneStream) {
  // Level 1 compresses in 1 MiB blocks on two threads (the block of noise is stored); the joined
  // LZMA2 stream must read back.
  std::string big = text_data(2 << 20, 21) + noise(1500000, 22) + text_data(900000, 23);
  // Inside the folder big, so the entry is stored as big/big.txt.
  write_file(scratch_ / "big/big.txt", big);
  for (bool with_password : {false, true}) {
    SCOPED_TRACE(with_password);
    fs::path archive = scratch_ / (with_password ? "bigp.7z" : "big.7z");
    CreateOptions c;
    c.dest = archive.string();
    c.format = Format::sevenz;
    c.level = 1;
    if (with_password) c.password = "PASS";
    // A folder and a single file as sources: big/big.txt and text.txt end up in one archive.
    c.sources = {(scratch_ / "big").string(), (src_ / "text.txt").string()};
    ASSERT_TRUE(vellox::create(c, cancel_, {}).ok());
    // 7zz must read the joined stream back without error, with or without AES over it.
    EXPECT_EQ(run(std::string("7zz t") + (with_password ? " -pPASS " : " ") + shell_quote(archive.string())), 0);
    ExtractOptions x;
    x.dest = (scratch_ / (with_password ? "outp" : "out")).string();
    x.password = c.password;
    ASSERT_TRUE(vellox::extract(archive, x, cancel_, {}).ok());
    // The whole file is 2097152 + 1500000 + 900000 = 4497152 bytes, so it spans several 1 MiB
    // blocks.
    EXPECT_TRUE(read_file(fs::path(x.dest) / "big/big.txt") == big);
  }
}

// A non-solid archive has a block per file; the blocks after the current one are decoded on the
// workers in batches. Whatever comes back early, the result must be what reading the blocks one
// after another gives: every file exact, a selection exact, and after a damaged block only the
// files before it, with the damage reported.
TEST_F(SevenZipInterop, BlocksDecodedAheadGiveWhatOneAfterAnotherGives) {
  // Source folder for the 500 files, apart from the fixture's own tree.
  fs::path src = scratch_ / "many";
  std::vector<std::pair<std::string, std::string>> files;  // in the archive's order (7zz sorts by name)
  // The names run f000 to f499, zero-padded, so 7zz's order by name equals the order of i.
  for (int i = 0; i < 500; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    // Every hundredth file is larger than a batch, so batches end early around it.
    std::string data = i % 100 == 50 ? text_data(3 << 20, i) : text_data(4000 + i * 37, i);
    write_file(src / name, data);
    files.emplace_back(name, std::move(data));
  }
  fs::path archive = scratch_ / "many.7z";
  // -ms=off gives each file its own block.
  ASSERT_EQ(run("cd " + shell_quote(src.string()) + " && 7zz a -bd -ms=off -mx=1 " + shell_quote(archive.string()) +
                " -- *"),
            0);
  auto info = vellox::list(archive, {});
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(info->entries.size(), files.size());
  // This confirms that entry i is files[i], which the selection and damage checks below rely on.
  for (size_t i = 0; i < files.size(); i++) ASSERT_EQ(info->entries[i].path, files[i].first);

  {
    ExtractOptions x;
    x.dest = (scratch_ / "all").string();
    ASSERT_TRUE(vellox::extract(archive, x, cancel_, {}).ok());
    for (const auto& [name, data] : files) ASSERT_TRUE(read_file(fs::path(x.dest) / name) == data) << name;
  }
  {
    ExtractOptions x;
    x.dest = (scratch_ / "some").string();
    std::vector<uint64_t> chosen;
    // Indices 3, 10, 17 and so on up to 493, which makes 71 chosen entries.
    for (uint64_t i = 3; i < files.size(); i += 7) chosen.push_back(i);
    x.entries = chosen;
    ASSERT_TRUE(vellox::extract(archive, x, cancel_, {}).ok());
    size_t count = 0;
    // Counting every regular file in dest shows that nothing outside the selection was written.
    for (const auto& e : fs::directory_iterator(x.dest)) count += e.is_regular_file();
    EXPECT_EQ(count, chosen.size());
    for (uint64_t i : chosen) ASSERT_TRUE(read_file(fs::path(x.dest) / files[i].first) == files[i].second);
  }
  {
    // Damage a block two thirds of the way in.
    std::string bytes = read_file(archive);
    // XOR with 0x55 changes four bits of one byte at two thirds of the file's length.
    bytes[bytes.size() * 2 / 3] ^= 0x55;
    fs::path damaged = scratch_ / "damaged.7z";
    write_file(damaged, bytes);
    ExtractOptions x;
    x.dest = (scratch_ / "damaged").string();
    auto done = vellox::extract(damaged, x, cancel_, {});
    ASSERT_FALSE(done.ok());
    // The damage must be reported as corrupt, not as some other error kind.
    EXPECT_EQ(done.error().kind(), Error::Kind::corrupt) << done.error().display();
    // The entries of the damaged block are skipped and named; every other one is written whole.
    size_t present = 0;
    for (size_t i = 0; i < files.size(); i++) {
      SCOPED_TRACE(files[i].first);
      if (fs::exists(fs::path(x.dest) / files[i].first)) {
        ++present;
        EXPECT_TRUE(read_file(fs::path(x.dest) / files[i].first) == files[i].second);
      } else {
        // A file that is missing must be named in the error text.
        EXPECT_NE(done.error().text().find(files[i].first), std::string::npos);
      }
    }
    // Some files are written and some are not, so the damage stops neither everything nor nothing.
    EXPECT_GT(present, 0u);
    EXPECT_LT(present, files.size());
    // The error carries the count of files that were written in full.
    EXPECT_EQ(done.error().files(), std::optional<uint64_t>(present));
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(x.dest)) leftovers += e.is_regular_file();
    // dest holds only the whole files, with no partial or extra file left beside them.
    EXPECT_EQ(leftovers, present);
  }
}
