// Damaged RAR archives are damage, never a shorter archive that passes: real archives of the
// corpus, cut at every length or with a header byte changed (the tests make their own damaged
// copies), fail listing and testing as corrupt, and extraction fails after writing what it could.
// Archives of RAR 1.5 and 2.x, which end without an end-of-archive block, stay sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "formats/rar/engine.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace vellox;

namespace {

const fs::path kCorpus = fs::path(VX_CORPUS_DIR) / "rar";

using TempDir = vellox::testing::Scratch;
using vellox::testing::read_file;

fs::path write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

size_t files_below(const fs::path& root) {
  size_t n = 0;
  if (!fs::exists(root)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

#define SKIP_WITHOUT_CORPUS() \
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "corpus missing"

// Listing, testing and (unless told otherwise) extracting `archive` all fail as corrupt.
void expect_damage(const fs::path& archive, const fs::path& out, const std::string& label, bool extract = true) {
  SCOPED_TRACE(label);
  auto listed = rar_engine::list(archive, {});
  ASSERT_FALSE(listed.ok()) << listed->entries.size() << " entries listed";
  EXPECT_EQ(listed.error().kind(), Error::Kind::corrupt) << listed.error().display();
  auto tested = rar_engine::test(archive, {});
  ASSERT_FALSE(tested.ok()) << tested->files << " files tested";
  EXPECT_EQ(tested.error().kind(), Error::Kind::corrupt) << tested.error().display();
  if (!extract) return;
  CancelFlag cancel{false};
  ExtractOptions o;
  o.dest = out.string();
  o.overwrite = OverwritePolicy::overwrite;
  auto extracted = rar_engine::extract(archive, o, cancel, {});
  ASSERT_FALSE(extracted.ok()) << extracted->files << " files extracted";
  EXPECT_EQ(extracted.error().kind(), Error::Kind::corrupt) << extracted.error().display();
}

}  // namespace

// Every RAR 5 archive and every archive of RAR 2.9 and later ends with an end-of-archive block:
// an archive cut anywhere after its signature (at a block boundary, inside a header, inside a
// member's data, inside the end block) is damage.
TEST(RarDamage, EveryCutOfAnArchiveWithAnEndBlockIsDamage) {
  SKIP_WITHOUT_CORPUS();
  TempDir t;
  for (const char* name : {"rar5-crc.rar", "rar5-subdirs.rar", "rar5-solid.rar", "rar3-subdirs.rar", "seektest.rar",
                           "rar3-solid.rar", "ctime0.rar"}) {
    const std::string whole = read_file(kCorpus / name);
    ASSERT_FALSE(whole.empty()) << name;
    const auto intact = write_file(t.path() / "intact.rar", whole);
    auto tested = rar_engine::test(intact, {});
    ASSERT_TRUE(tested.ok()) << name << ": " << tested.error().display();
    const size_t step = whole.size() > 1200 ? 7 : 1;
    const auto cut = write_file(t.path() / "cut.rar", whole);
    for (size_t n = whole.size() - 1; n >= 8; n -= std::min(step, n - 7)) {
      fs::resize_file(cut, n);
      expect_damage(cut, t.path() / "out", std::string(name) + " cut to " + std::to_string(n), n % 16 == 0);
    }
  }
}

// The example of the report: rar5-crc.rar (2,285 bytes) cut to 168 bytes, at the end of its first
// member. The first member is still extracted before the failure.
TEST(RarDamage, ExtractionWritesWhatItCouldBeforeFailing) {
  SKIP_WITHOUT_CORPUS();
  TempDir t;
  const std::string whole = read_file(kCorpus / "rar5-crc.rar");
  const auto cut = write_file(t.path() / "cut.rar", whole.substr(0, 168));
  expect_damage(cut, t.path() / "out", "rar5-crc.rar cut to 168");
  EXPECT_EQ(fs::file_size(t.path() / "out/stest1.txt"), 2048u);
  EXPECT_FALSE(fs::exists(t.path() / "out/stest2.txt"));

  // RAR 4: everything but the end block; every member is written, and the archive still fails.
  const std::string four = read_file(kCorpus / "rar3-subdirs.rar");
  const auto no_end = write_file(t.path() / "no-end.rar", four.substr(0, four.size() - 7));
  expect_damage(no_end, t.path() / "out4", "rar3-subdirs.rar without its end block");
  EXPECT_EQ(files_below(t.path() / "out4"), 4u);
}

// A header whose checksum fails is damage, in every version of the format, wherever it lies.
TEST(RarDamage, AHeaderFailingItsChecksumIsDamage) {
  SKIP_WITHOUT_CORPUS();
  TempDir t;
  struct Case {
    const char* archive;
    const char* inside;  // text inside the header to change
  };
  for (const Case& c : {Case{"rar5-crc.rar", "stest2.txt"}, Case{"rar5-subdirs.rar", "dir1"},
                        Case{"rar3-subdirs.rar", "dir1"}, Case{"seektest.rar", "stest2.txt"},
                        Case{"rar202-comment-nopsw.rar", "FILE2.TXT"}, Case{"rar15-comment.rar", "FILE2.TXT"}}) {
    std::string bytes = read_file(kCorpus / c.archive);
    const size_t at = bytes.rfind(c.inside);
    ASSERT_NE(at, std::string::npos) << c.archive;
    bytes[at] ^= 0x01;
    expect_damage(write_file(t.path() / "bad.rar", bytes), t.path() / "out", std::string(c.archive) + " with " + c.inside);
  }
}

// RAR 1.5 and 2.x write no end-of-archive block, and their file comments and service blocks are
// checksummed their own way: such archives are sound. Cut inside a member's data, they are not.
TEST(RarDamage, ArchivesOfOldVersionsWithoutEndBlocksStaySound) {
  SKIP_WITHOUT_CORPUS();
  TempDir t;
  for (const char* name : {"rar15-comment.rar", "rar202-comment-nopsw.rar", "rar2-unix-owner.rar"}) {
    SCOPED_TRACE(name);
    const std::string whole = read_file(kCorpus / name);
    const auto intact = write_file(t.path() / "old.rar", whole);
    auto listed = rar_engine::list(intact, {});
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    auto tested = rar_engine::test(intact, {});
    ASSERT_TRUE(tested.ok()) << tested.error().display();
    EXPECT_EQ(tested->files, listed->entries.size());
    expect_damage(write_file(t.path() / "cut.rar", whole.substr(0, whole.size() - 3)), t.path() / "out",
                  std::string(name) + " cut inside its last member");
  }
}
