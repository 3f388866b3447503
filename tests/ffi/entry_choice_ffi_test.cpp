// Choosing entries by path, pattern, index and exclusion in the requests of vx_list, vx_test and
// vx_extract; entry data to standard output ("to":"stdout"); archives read from standard input
// ("path":"-"). Every case runs against a ZIP and a tar.gz made by vx_create.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../engine/tar_test_util.h"
#include "ffi_call.h"
#include "vellox.h"

using nlohmann::json;
using vxffi::call;
using namespace vxtest;

namespace {

// Five files, among them src/b.md with a 50000-byte payload and src/12, whose name is only digits.
const std::map<std::string, std::string> kTree = {
    {"src/a.txt", "aaa"},           {"src/b.md", payload(50000, 2)}, {"src/docs/c.txt", "cee"},
    {"src/docs/deep/d.txt", "dee"}, {"src/12", "twelve"},
};

// The archives, made once for every test here.
class EntryChoiceFfi : public ::testing::Test {
 protected:
  // This runs once for the suite. archives_ ends up holding the ZIP first and the tar.gz second,
  // an order later tests index into.
  static void SetUpTestSuite() {
    dir_ = new Scratch();
    for (const auto& [path, data] : kTree) write_file(dir() / path, data);
    for (const char* format : {"zip", "tar.gz"}) {
      std::string dest = (dir() / (std::string("a.") + format)).string();
      json made = call(vx_create, {{"dest", dest}, {"sources", {(dir() / "src").string()}}, {"format", format}});
      ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
      archives_.push_back(dest);
    }
  }
  // Frees the scratch folder made in SetUpTestSuite and forgets the archive paths.
  static void TearDownTestSuite() {
    delete dir_;
    archives_.clear();
  }
  static fs::path dir() { return dir_->path(); }

  // Lists the whole archive and matches the path. A missing path records a failure and returns 0,
  // so the test goes on with entry 0.
  static uint64_t index_of(const std::string& archive, const std::string& path) {
    json listed = call(vx_list, {{"path", archive}});
    for (const auto& e : listed["entries"])
      if (e["path"] == path) return e["index"].get<uint64_t>();
    ADD_FAILURE() << "no entry " << path;
    return 0;
  }

  // What `run` writes to the descriptor `fd` (1 or 0 swapped for a file) while it runs.
  static std::string with_descriptor(int fd, const fs::path& file, int flags, const std::function<void()>& run) {
    // stdout is flushed first so that earlier buffered output does not land in the file. The
    // descriptor is saved with dup, replaced through dup2 and restored after run. The file's
    // contents are returned, which for stdin is just the archive.
    std::fflush(stdout);
    int saved = ::dup(fd);
    int opened = ::open(file.c_str(), flags, 0600);
    ::dup2(opened, fd);
    ::close(opened);
    run();
    ::dup2(saved, fd);
    ::close(saved);
    return read_file(file);
  }

  // The suite owns it: it is allocated in SetUpTestSuite and deleted in TearDownTestSuite.
  static inline Scratch* dir_ = nullptr;
  static inline std::vector<std::string> archives_;
};

// Non-folder paths go into a set, so folder entries and listing order play no part.
std::set<std::string> listed_files(const json& listed) {
  std::set<std::string> out;
  for (const auto& e : listed["entries"])
    if (!e["is_dir"].get<bool>()) out.insert(e["path"].get<std::string>());
  return out;
}

TEST_F(EntryChoiceFfi, PatternsFoldersIndexesAndExclusionsChooseTheSameEntriesEverywhere) {
  struct Case {
    const char* what;
    std::vector<std::string> patterns, exclude;
    std::vector<std::string> by_index;  // paths whose listed indexes go into "entries"
    std::set<std::string> chosen;
  };
  // A slash-free pattern matches a name at any depth, and a folder pattern brings in everything
  // below it. Exclusions are taken from whatever patterns and indexes chose, or from the whole
  // archive when neither is given.
  const std::vector<Case> cases = {
      {"a path", {"src/a.txt"}, {}, {}, {"src/a.txt"}},
      {"a name without / at any depth", {"*.txt"}, {}, {}, {"src/a.txt", "src/docs/c.txt", "src/docs/deep/d.txt"}},
      {"a folder holds what is below it", {"src/docs"}, {}, {}, {"src/docs/c.txt", "src/docs/deep/d.txt"}},
      {"a trailing slash and ./", {"./src/docs/"}, {}, {}, {"src/docs/c.txt", "src/docs/deep/d.txt"}},
      {"* stays within a folder", {"src/*.txt"}, {}, {}, {"src/a.txt"}},
      {"** spans folders", {"src/**/d.txt"}, {}, {}, {"src/docs/deep/d.txt"}},
      {"? and [...]", {"src/?.md", "src/[a]*"}, {}, {}, {"src/a.txt", "src/b.md"}},
      {"exclusions alone", {}, {"*.md", "deep"}, {}, {"src/a.txt", "src/12", "src/docs/c.txt"}},
      {"exclusions within a folder", {"src/docs"}, {"d.txt"}, {}, {"src/docs/c.txt"}},
      {"indexes and patterns together", {"src/12"}, {}, {"src/b.md"}, {"src/b.md", "src/12"}},
      {"indexes less exclusions", {}, {"b.md"}, {"src/b.md", "src/a.txt"}, {"src/a.txt"}},
  };
  for (const std::string& archive : archives_) {
    for (const Case& c : cases) {
      SCOPED_TRACE(archive + ": " + c.what);
      json request = {{"path", archive}};
      if (!c.patterns.empty()) request["patterns"] = c.patterns;
      if (!c.exclude.empty()) request["exclude"] = c.exclude;
      if (!c.by_index.empty()) {
        request["entries"] = json::array();
        // Indexes are looked up in each archive's own listing, since they are positions in that
        // archive.
        for (const std::string& p : c.by_index) request["entries"].push_back(index_of(archive, p));
      }
      json listed = call(vx_list, request);
      ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
      EXPECT_EQ(listed_files(listed), c.chosen);

      json tested = call(vx_test, request);
      ASSERT_TRUE(tested["ok"].get<bool>()) << tested.dump();
      // test counts the chosen files without writing anything.
      EXPECT_EQ(tested["files"], c.chosen.size());

      fs::path out = dir() / "out";
      // out is emptied before each extraction, so only this case's files are compared with kTree.
      fs::remove_all(out);
      json extract = request;
      extract["dest"] = out.string();
      json extracted = call(vx_extract, extract);
      ASSERT_TRUE(extracted["ok"].get<bool>()) << extracted.dump();
      std::set<std::string> written;
      if (fs::exists(out))
        for (const auto& [path, data] : files_below(out)) {
          written.insert(path);
          EXPECT_EQ(data, kTree.at(path)) << path;
        }
      EXPECT_EQ(written, c.chosen);
    }
  }
}

TEST_F(EntryChoiceFfi, APatternThatChoosesNothingIsNamed) {
  for (const std::string& archive : archives_) {
    SCOPED_TRACE(archive);
    // One pattern matches and one does not, yet the whole request fails. The message names the
    // unmatched pattern, and all three calls answer alike.
    json request = {{"path", archive}, {"patterns", {"src/a.txt", "nothing*"}}, {"dest", (dir() / "none").string()}};
    for (auto fn : {vx_list, vx_test, vx_extract}) {
      json got = call(fn, request);
      EXPECT_EQ(got["code"], "no_match") << got.dump();
      EXPECT_EQ(got["message"], "压缩包中没有与之匹配的条目：nothing*");
    }
    // An index past the end keeps its own answer.
    json past = call(vx_extract, {{"path", archive}, {"entries", {99}}, {"dest", (dir() / "none").string()}});
    EXPECT_EQ(past["code"], "corrupt");
  }
}

TEST_F(EntryChoiceFfi, EntryDataGoesToStandardOutputAndNothingElse) {
  for (const std::string& archive : archives_) {
    SCOPED_TRACE(archive);
    json answer;
    // Folders give nothing; files come in archive order, whole and binary-safe.
    std::string out = with_descriptor(STDOUT_FILENO, dir() / "stdout", O_WRONLY | O_CREAT | O_TRUNC, [&] {
      // The patterns choose c.txt and d.txt under src/docs plus src/b.md, three files written back
      // to back.
      answer = call(vx_extract, {{"path", archive}, {"to", "stdout"}, {"patterns", {"src/docs", "src/b.md"}}});
    });
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["files"], 3);
    std::string expected;  // the files in the order the archive holds them
    json listed = call(vx_list, {{"path", archive}, {"patterns", {"src/docs", "src/b.md"}}});
    for (const auto& e : listed["entries"])
      if (!e["is_dir"].get<bool>()) expected += kTree.at(e["path"].get<std::string>());
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    // Nothing is written below the working folder either.
    EXPECT_FALSE(fs::exists(fs::current_path() / "src"));
  }
}

TEST_F(EntryChoiceFfi, StandardInputCarriesTarAndSingleStreamsButNotZip) {
  Scratch scratch;
  write_file(scratch / "one.txt", payload(3000, 7));
  json made = call(vx_create, {{"dest", (scratch / "one.txt.xz").string()},
                               {"sources", {(scratch / "one.txt").string()}}, {"format", "xz"}});
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  // Sets path to - and points descriptor 0 at the archive file, opened read-only, for the length
  // of the call.
  auto from_stdin = [&](const fs::path& archive, auto fn, json request) {
    json answer;
    request["path"] = "-";
    with_descriptor(STDIN_FILENO, archive, O_RDONLY, [&] { answer = call(fn, request); });
    return answer;
  };
  // A compressed tar has no name on a pipe: its content says it is one.
  json listed = from_stdin(archives_[1], vx_list, json::object());
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  EXPECT_EQ(listed["format"], "tar.gz");
  EXPECT_EQ(listed_files(listed).size(), kTree.size());
  json tested = from_stdin(archives_[1], vx_test, {{"exclude", {"*.md"}}});
  EXPECT_EQ(tested["files"], kTree.size() - 1) << tested.dump();
  json extracted = from_stdin(archives_[1], vx_extract, {{"dest", (scratch / "tar").string()}, {"patterns", {"src/docs"}}});
  ASSERT_TRUE(extracted["ok"].get<bool>()) << extracted.dump();
  EXPECT_EQ(files_below(scratch / "tar").size(), 2u);

  // Read from a pipe, the single xz stream has no file name, and its content is written as a file
  // named data.
  json single = from_stdin(scratch / "one.txt.xz", vx_extract, {{"dest", (scratch / "single").string()}});
  ASSERT_TRUE(single["ok"].get<bool>()) << single.dump();
  EXPECT_EQ(files_below(scratch / "single"), (std::map<std::string, std::string>{{"data", payload(3000, 7)}}));

  // archives_[0], the ZIP, is refused from standard input with kind unsupported.
  json zip = from_stdin(archives_[0], vx_list, json::object());
  EXPECT_EQ(zip["code"], "unsupported");
  EXPECT_NE(zip["message"].get<std::string>().find("不能从标准输入读取"), std::string::npos) << zip.dump();
}

}  // namespace
