// Operations that need a library the system lacks: they fail with the `other` error naming the
// library and its package, never as a wrong password or damage, and creating or editing writes
// nothing. This program runs with the libraries opened on first use switched off (see
// lazy_library.h), so its encrypted fixtures come from 7zz and the corpus.
#include <gtest/gtest.h>

#include "engine.h"
#include "sevenz_test_util.h"

using namespace vellox;
using namespace sztest;

namespace {

// Before main, so before anything in this process opens one of them.
const bool kSwitchedOff = [] {
  return ::setenv("VELLOX_MISSING_LIBRARIES", "libcrypto,libb2,libarchive,libicuuc", 1) == 0;
}();

const fs::path kCorpus = fs::path(VX_CORPUS_DIR) / "rar";

void expect_missing(const Result<Summary>& r, const std::string& library, const std::string& package) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::other) << r.error().display();
  EXPECT_NE(r.error().display().find(library), std::string::npos) << r.error().display();
  EXPECT_NE(r.error().display().find("sudo apt install " + package), std::string::npos) << r.error().display();
}

TEST(MissingLibrary, ReadingNamesTheLibraryInsteadOfAWrongPasswordOrDamage) {
  ASSERT_TRUE(kSwitchedOff);
  ASSERT_TRUE(have_tool("7zz")) << "7zz missing";
  Scratch t;
  write_file(t / "in/a.txt", text_data(5000, 1));
  const std::string in = shell_quote((t / "in/a.txt").string());
  ASSERT_EQ(run("7zz a -tzip -mem=AES256 -psecret " + shell_quote((t / "aes.zip").string()) + " " + in), 0);
  ASSERT_EQ(run("7zz a -t7z -psecret " + shell_quote((t / "enc.7z").string()) + " " + in), 0);
  ASSERT_EQ(run("7zz a -ttar " + shell_quote((t / "plain.tar").string()) + " " + in), 0);
  struct Case {
    fs::path archive;
    std::optional<std::string> password;
    const char* library;
    const char* package;
  } cases[] = {
      {t / "aes.zip", "secret", "libcrypto", "libssl3"},
      {t / "enc.7z", "secret", "libcrypto", "libssl3"},
      {kCorpus / "rar5-psw.rar", "password", "libcrypto", "libssl3"},
      {kCorpus / "rar5-blake.rar", std::nullopt, "libb2", "libb2-1"},
      {t / "plain.tar", std::nullopt, "libarchive", "libarchive13"},
  };
  CancelFlag cancel{false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.filename().string());
    expect_missing(vellox::test(c.archive, OpenOptions{c.password, Charset::autodetect}), c.library, c.package);
    ExtractOptions x;
    x.dest = (t / "out").string();
    x.password = c.password;
    expect_missing(vellox::extract(c.archive, x, cancel, {}), c.library, c.package);
  }
  // Nothing that needs none of them is refused.
  ASSERT_EQ(run("zip -jq " + shell_quote((t / "plain.zip").string()) + " " + in), 0);
  EXPECT_TRUE(vellox::test(t / "plain.zip", {}).ok());
}

TEST(MissingLibrary, EncryptingWritesNothing) {
  Scratch t;
  write_file(t / "in/a.txt", text_data(5000, 2));
  CancelFlag cancel{false};
  for (Format format : {Format::zip, Format::sevenz}) {
    SCOPED_TRACE(std::string(format_word(format)));
    CreateOptions c;
    c.dest = (t / ("new." + std::string(format_word(format)))).string();
    c.sources = {(t / "in/a.txt").string()};
    c.format = format;
    c.password = "secret";
    expect_missing(vellox::create(c, cancel, {}), "libcrypto", "libssl3");
    EXPECT_FALSE(fs::exists(c.dest));
  }

  // Adding with a password to an archive leaves it as it was.
  CreateOptions plain;
  plain.dest = (t / "old.zip").string();
  plain.sources = {(t / "in/a.txt").string()};
  ASSERT_TRUE(vellox::create(plain, cancel, {}).ok());
  const std::string before = vellox::testing::read_file(t / "old.zip");
  write_file(t / "b.txt", "b");
  UpdateOptions u;
  u.path = plain.dest;
  u.password = "secret";
  u.add = {{(t / "b.txt").string(), ""}};
  expect_missing(vellox::update(u, cancel, {}), "libcrypto", "libssl3");
  EXPECT_EQ(vellox::testing::read_file(t / "old.zip"), before);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(t.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"b.txt", "in", "old.zip"}));
}

}  // namespace
