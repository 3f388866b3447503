// 7-Zip (7zz) as the oracle, both ways: archives it makes with every method we read come out
// byte-exact here, and archives we make pass its test and keep their names secret.
#include <gtest/gtest.h>

#include <map>

#include "engine.h"
#include "sevenz_engine.h"
#include "sevenz_test_util.h"

using namespace vellox;
using namespace sztest;

namespace {

struct Expect {
  bool is_dir;
  std::string data;
};

class SevenZipInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_7zz()) GTEST_SKIP() << "7zz missing";
    src_ = scratch_ / "src";
    add("text.txt", text_data(150000, 11));
    add("noise.bin", noise(30000, 12));
    // Machine code for the branch filters: the test binary itself, cut to a modest size.
    std::string self = read_file("/proc/self/exe");
    add("code/x86.bin", self.substr(0, std::min<size_t>(self.size(), 120000)));
    add("深/层/名字.txt", "内容\n");
    add("empty.txt", "");
    fs::create_directories(src_ / "empty_dir");
    expected_["empty_dir"] = {true, ""};
    expected_["code"] = {true, ""};
    expected_["深"] = {true, ""};
    expected_["深/层"] = {true, ""};
  }
  void add(const std::string& name, const std::string& data) {
    write_file(src_ / name, data);
    expected_[name] = {false, data};
  }
  // 7zz run inside the source folder so entry names are relative to it.
  fs::path make_with_7zz(const std::string& name, const std::string& switches) {
    fs::path archive = scratch_ / name;
    std::string cmd = "cd " + shell_quote(src_.string()) + " && 7zz a -bd " + shell_quote(archive.string()) + " " +
                      switches + " -- *";
    EXPECT_EQ(run(cmd), 0) << cmd;
    return archive;
  }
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
        if (!want.data.empty()) EXPECT_EQ(e.crc, crc_of(want.data));
      }
    }
  }
  void check_tree(const fs::path& root) {
    for (const auto& [path, want] : expected_) {
      SCOPED_TRACE(path);
      if (want.is_dir) {
        EXPECT_TRUE(fs::is_directory(root / path));
      } else {
        ASSERT_TRUE(fs::is_regular_file(root / path));
        EXPECT_TRUE(read_file(root / path) == want.data);
      }
    }
  }

  Scratch scratch_;
  fs::path src_;
  std::map<std::string, Expect> expected_;
  CancelFlag cancel_{false};
};

}  // namespace

TEST_F(SevenZipInterop, ArchivesFrom7zzListAndExtractByteExact) {
  struct Case {
    const char* name;
    const char* switches;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"lzma", "-m0=LZMA", {}},           {"lzma2", "-m0=LZMA2 -mx=9", {}}, {"ppmd", "-m0=PPMd:mem=1m:o=16", {}},
      {"bzip2", "-m0=BZip2", {}},         {"deflate", "-m0=Deflate", {}},   {"copy", "-m0=Copy", {}},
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
    o.password = c.password;
    auto info = vellox::list(archive, o);
    ASSERT_TRUE(info.ok()) << info.error().display();
    EXPECT_EQ(info->format, Format::sevenz);
    check_listing(*info);
    EXPECT_EQ(info->encrypted, c.password.has_value());

    ExtractOptions x;
    x.dest = (scratch_ / (std::string("out_") + c.name)).string();
    x.password = c.password;
    auto done = vellox::extract(archive, x, cancel_, {});
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(done->files, 5u);
    check_tree(x.dest);
  }
}

TEST_F(SevenZipInterop, EncryptedHeadersNeedThePassword) {
  fs::path archive = make_with_7zz("mhe.7z", "-pPASS -mhe=on");
  OpenOptions none;
  EXPECT_EQ(vellox::list(archive, none).error().code(), "password_required");
  OpenOptions wrong;
  wrong.password = "nope";
  EXPECT_EQ(vellox::list(archive, wrong).error().code(), "wrong_password");
  // Names visible, data encrypted: listing works, testing wants the password.
  fs::path data_only = make_with_7zz("data_only.7z", "-pPASS");
  auto info = vellox::list(data_only, none);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->encrypted);
  EXPECT_EQ(vellox::test(data_only, none).error().code(), "password_required");
  EXPECT_EQ(vellox::test(data_only, wrong).error().code(), "wrong_password");
}

TEST_F(SevenZipInterop, SevenZipsOwnVolumesAreReadThroughAnyPart) {
  make_with_7zz("vol.7z", "-v40k -mx=1");
  ASSERT_TRUE(fs::exists(scratch_ / "vol.7z.003"));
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

TEST_F(SevenZipInterop, ArchivesWeWritePass7zzAndKeepNamesSecret) {
  for (uint8_t level : {0, 5}) {
    for (bool with_password : {false, true}) {
      SCOPED_TRACE(std::to_string(level) + (with_password ? " with password" : ""));
      fs::path archive = scratch_ / ("ours" + std::to_string(level) + (with_password ? "p" : "") + ".7z");
      CreateOptions c;
      c.dest = archive.string();
      c.format = Format::sevenz;
      c.level = level;
      if (with_password) c.password = "PASS";
      for (const auto& e : fs::directory_iterator(src_)) c.sources.push_back(e.path().string());
      auto made = vellox::create(c, cancel_, {});
      ASSERT_TRUE(made.ok()) << made.error().display();
      EXPECT_EQ(made->files, 5u);

      std::string pw = with_password ? " -pPASS" : "";
      EXPECT_EQ(run("7zz t" + pw + " " + shell_quote(archive.string())), 0);
      std::string slt = capture("7zz l -slt" + pw + " " + shell_quote(archive.string()));
      EXPECT_NE(slt.find("Path = 深/层/名字.txt"), std::string::npos);
      EXPECT_NE(slt.find(level == 0 ? "Method = Copy" : "Method = LZMA2"), std::string::npos);
      if (with_password) {
        EXPECT_NE(slt.find("7zAES"), std::string::npos);
        EXPECT_NE(run("7zz l -pWRONG " + shell_quote(archive.string())), 0);
        std::string blind = capture("7zz l " + shell_quote(archive.string()));
        EXPECT_EQ(blind.find("text.txt"), std::string::npos);
      }
      fs::path out = scratch_ / ("by7zz" + std::to_string(level) + (with_password ? "p" : ""));
      ASSERT_EQ(run("7zz x -y" + pw + " -o" + shell_quote(out.string()) + " " + shell_quote(archive.string())), 0);
      check_tree(out);
    }
  }
}

TEST_F(SevenZipInterop, FilesLargerThanOneCompressionBlockStayOneStream) {
  // Level 1 compresses in 1 MiB blocks on two threads (the block of noise is stored); the joined
  // LZMA2 stream must read back.
  std::string big = text_data(2 << 20, 21) + noise(1500000, 22) + text_data(900000, 23);
  write_file(scratch_ / "big/big.txt", big);
  for (bool with_password : {false, true}) {
    SCOPED_TRACE(with_password);
    fs::path archive = scratch_ / (with_password ? "bigp.7z" : "big.7z");
    CreateOptions c;
    c.dest = archive.string();
    c.format = Format::sevenz;
    c.level = 1;
    if (with_password) c.password = "PASS";
    c.sources = {(scratch_ / "big").string(), (src_ / "text.txt").string()};
    ASSERT_TRUE(vellox::create(c, cancel_, {}).ok());
    EXPECT_EQ(run(std::string("7zz t") + (with_password ? " -pPASS " : " ") + shell_quote(archive.string())), 0);
    ExtractOptions x;
    x.dest = (scratch_ / (with_password ? "outp" : "out")).string();
    x.password = c.password;
    ASSERT_TRUE(vellox::extract(archive, x, cancel_, {}).ok());
    EXPECT_TRUE(read_file(fs::path(x.dest) / "big/big.txt") == big);
  }
}
