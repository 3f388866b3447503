// The RAR 4 reader against real archives of RAR 1.5 to 3.x with their header dumps (.exp):
// names and sizes as listed, CRC-32 of every extracted member, solid members in any order,
// passwords, volumes given alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <isa-l/crc.h>

#include "formats/rar/reader.h"
#include "formats/rar/engine.h"

namespace fs = std::filesystem;
using namespace vellox;
using namespace vellox::rar;

namespace {

// Each archive sits next to its header dump, named with ".exp" appended, under the corpus
// directory the build passes in VX_CORPUS_DIR.
const fs::path kCorpus = fs::path(VX_CORPUS_DIR) / "rar";

// One FILE record of a dump; fields the dump never sets stay at zero, empty or false.
struct Expected {
  std::string name;
  uint64_t size = 0;
  uint32_t crc = 0;
  bool is_dir = false;
  int volume = 0;
};

// The FILE records of a header dump.
std::vector<Expected> read_exp(const fs::path& p) {
  // If the dump cannot be opened, getline fails at once and the result is empty, which
  // ListsAndExtractsEveryMember rejects.
  std::ifstream in(p);
  std::vector<Expected> out;
  std::string line;
  std::regex sizes(R"(dec=(\d+) vol=(\d+))"), crc(R"(crc=0x([0-9a-f]+))");
  while (std::getline(in, line)) {
    std::smatch m;
    // A "FILE:" line opens a record; the lines after it fill that record, and lines before the
    // first one are ignored because of the !out.empty() checks.
    if (line.rfind("FILE:", 0) == 0) {
      out.emplace_back();
    } else if (!out.empty() && std::regex_search(line, m, sizes) && line.find("os=") != std::string::npos) {
      out.back().size = std::stoull(m[1]);
      out.back().volume = std::stoi(m[2]);
      out.back().is_dir = line.find("mode=d") != std::string::npos || line.find("DIRECTORY") != std::string::npos;
    } else if (!out.empty() && std::regex_search(line, m, crc)) {
      out.back().crc = uint32_t(std::stoul(m[1], nullptr, 16));
    } else if (!out.empty() && line.rfind("  name=", 0) == 0) {
      // Dropping the seven characters of "  name=" leaves the raw name, e.g. "vols\\" becomes
      // "vols" after the next two steps.
      std::string n = line.substr(7);
      std::replace(n.begin(), n.end(), '\\', '/');
      while (!n.empty() && n.back() == '/') n.pop_back();
      out.back().name = n;
    }
  }
  return out;
}

// The same normalisation as the dump names, so names from the reader and from the dump compare in
// one form.
std::string listing_name(std::string n) {
  std::replace(n.begin(), n.end(), '\\', '/');
  while (!n.empty() && n.back() == '/') n.pop_back();
  return n;
}

// Keeps a running CRC-32, starting from 0, and a count of the bytes it actually accepted.
class CrcSink : public Sink {
 public:
  // For a 4096-byte write only 1000 bytes are taken and 1000 is returned, so the caller must loop
  // over the rest.
  Result<size_t> write(const uint8_t* data, size_t n) override {
    // Take at most 1000 bytes at a time: the reader must cope with short writes.
    size_t k = std::min<size_t>(n, 1000);
    crc = crc32_gzip_refl(crc, data, k);
    bytes += k;
    return k;
  }
  uint32_t crc = 0;
  uint64_t bytes = 0;
};

// A missing file is reported as a test failure at its path; with no password given, open_rar sees
// an empty optional.
Result<std::unique_ptr<Archive>> open(const fs::path& p, std::optional<std::string> password = std::nullopt) {
  auto f = RandomAccessFile::open(p);
  EXPECT_TRUE(f.ok()) << p;
  OpenParams params;
  params.password = std::move(password);
  return open_rar(std::move(f.value()), params);
}

// Archives whose every member lies in the one file.
const char* kWhole[] = {"rar3-comment-plain.rar", "rar3-owner.rar", "rar3-readonly-unix.rar",
                        "rar3-readonly-win.rar", "rar3-solid.rar", "rar3-subdirs.rar",
                        "rar3-symlink-unix.rar", "rar3-versions.rar", "rar15-comment.rar",
                        "rar15-comment-lock.rar", "rar202-comment-nopsw.rar", "rar2-unix-owner.rar",
                        "ctime0.rar", "ctime1.rar", "ctime2.rar", "ctime3.rar", "ctime4.rar",
                        "seektest.rar", "unicode.rar", "unicode2.rar"};

}  // namespace

TEST(Rar4Corpus, ListsAndExtractsEveryMember) {
  for (const char* name : kWhole) {
    SCOPED_TRACE(name);
    auto exp = read_exp(kCorpus / (std::string(name) + ".exp"));
    ASSERT_FALSE(exp.empty());
    auto a = open(kCorpus / name);
    ASSERT_TRUE(a.ok()) << a.error().display();
    // Members are matched to dump records by position, so the reader must list them in the dump's
    // order.
    ASSERT_EQ((*a)->member_count(), exp.size());
    for (size_t i = 0; i < exp.size(); ++i) {
      SCOPED_TRACE(exp[i].name);
      auto m = (*a)->member(i);
      ASSERT_TRUE(m.ok());
      EXPECT_EQ(listing_name(m->name), exp[i].name);
      EXPECT_EQ(m->is_dir, exp[i].is_dir);
      if (exp[i].is_dir) continue;
      // A member without a known size counts as 0 here.
      EXPECT_EQ(m->size.value_or(0), exp[i].size);
      CrcSink sink;
      auto n = (*a)->copy(i, sink);
      ASSERT_TRUE(n.ok()) << n.error().display();
      // The byte count copy reports must equal the dump's size, on top of the CRC matching.
      EXPECT_EQ(*n, exp[i].size);
      EXPECT_EQ(sink.crc, exp[i].crc);
    }
  }
}

// Only file data is encrypted here: listing works without a password, copying fails with
// password_required, and near misses differing in case or one letter give wrong_password instead.
TEST(Rar4Corpus, DataEncryptionNeedsTheRightPassword) {
  auto exp = read_exp(kCorpus / "rar3-comment-psw.rar.exp");
  {
    auto a = open(kCorpus / "rar3-comment-psw.rar");
    ASSERT_TRUE(a.ok());  // names are visible without the password
    ASSERT_EQ((*a)->member_count(), exp.size());
    EXPECT_TRUE((*a)->member(0)->encrypted);
    CrcSink sink;
    auto r = (*a)->copy(0, sink);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::password_required);
  }
  {
    auto a = open(kCorpus / "rar3-comment-psw.rar", "password");
    ASSERT_TRUE(a.ok());
    for (size_t i = 0; i < exp.size(); ++i) {
      CrcSink sink;
      auto r = (*a)->copy(i, sink);
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(sink.crc, exp[i].crc);
    }
  }
  for (const char* wrong : {"wrong", "Password", "passwort"}) {
    auto a = open(kCorpus / "rar3-comment-psw.rar", wrong);
    ASSERT_TRUE(a.ok());
    CrcSink sink;
    auto r = (*a)->copy(0, sink);
    ASSERT_FALSE(r.ok()) << wrong;
    EXPECT_EQ(r.error().kind(), Error::Kind::wrong_password) << wrong;
  }
}

// With encrypted headers even opening needs the password, and the two failures keep their kinds
// apart.
TEST(Rar4Corpus, EncryptedHeadersNeedTheRightPassword) {
  auto none = open(kCorpus / "rar3-comment-hpsw.rar");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), Error::Kind::password_required);
  auto wrong = open(kCorpus / "rar3-comment-hpsw.rar", "wrong");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), Error::Kind::wrong_password);

  auto exp = read_exp(kCorpus / "rar3-comment-hpsw.rar.exp");
  auto a = open(kCorpus / "rar3-comment-hpsw.rar", "password");
  ASSERT_TRUE(a.ok()) << a.error().display();
  ASSERT_EQ((*a)->member_count(), exp.size());
  for (size_t i = 0; i < exp.size(); ++i) {
    EXPECT_EQ(listing_name((*a)->member(i)->name), exp[i].name);
    CrcSink sink;
    auto r = (*a)->copy(i, sink);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(sink.crc, exp[i].crc);
  }
}

// Opening succeeds, but copying a member of the old cipher reports unsupported with the version
// number in its text.
TEST(Rar4Corpus, OldCipherIsUnsupportedEncryption) {
  auto a = open(kCorpus / "rar202-comment-psw.rar", "password");
  ASSERT_TRUE(a.ok());
  ASSERT_EQ((*a)->member_count(), 2u);
  CrcSink sink;
  auto r = (*a)->copy(0, sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::unsupported);
  EXPECT_EQ(r.error().text(), "不支持的 RAR 加密版本：20");
}

// Each volume is opened without the others; missing gives the volume number the error must name
// for each member, e.g. part2 alone reports volume 1 for bigfile.
TEST(Rar4Corpus, VolumesGivenAlone) {
  auto exp = read_exp(kCorpus / "rar3-vols.part1.rar.exp");
  ASSERT_EQ(exp.size(), 2u);
  struct Case {
    const char* file;
    std::vector<std::string> names;
    std::vector<int> missing;  // volume number reported per member, 0: extracts
  };
  const Case cases[] = {
      {"rar3-vols.part1.rar", {"vols/bigfile.txt"}, {2}},
      {"rar3-vols.part2.rar", {"vols/bigfile.txt"}, {1}},
      {"rar3-vols.part3.rar", {"vols/bigfile.txt", "vols/smallfile.txt"}, {2, 0}},
      {"rar3-old.rar", {"vols/bigfile.txt"}, {2}},
      {"rar3-old.r01", {"vols/bigfile.txt", "vols/smallfile.txt"}, {2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto a = open(kCorpus / c.file);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ((*a)->member_count(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      auto m = (*a)->member(i);
      EXPECT_EQ(listing_name(m->name), c.names[i]);
      // Picks dump record 0 when the name matches it and record 1 otherwise, which relies on the
      // dump holding exactly two records, asserted above.
      const Expected& e = exp[c.names[i] == exp[0].name ? 0 : 1];
      EXPECT_EQ(m->size.value_or(0), e.size);
      CrcSink sink;
      auto r = (*a)->copy(i, sink);
      if (c.missing[i] == 0) {
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(sink.crc, e.crc);
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), Error::Kind::other);
        // listing_name turns backslashes in the error text into slashes so it compares with the
        // slash-separated names.
        EXPECT_EQ(listing_name(r.error().text()),
                  "缺少第 " + std::to_string(c.missing[i]) + " 卷，无法解压 " + c.names[i]);
        // Nothing may reach the sink before the missing volume is detected.
        EXPECT_EQ(sink.bytes, 0u);
      }
    }
  }
}

TEST(Rar4Corpus, SolidMembersInAnyOrder) {
  std::mt19937 rng(7);
  for (const char* name : {"rar3-solid.rar", "unicode.rar"}) {
    SCOPED_TRACE(name);
    auto exp = read_exp(kCorpus / (std::string(name) + ".exp"));
    auto a = open(kCorpus / name);
    ASSERT_TRUE(a.ok());
    std::vector<size_t> order;
    // For three members this gives 2,1,0,2,1,0,2,1,0: the last member is asked for first and every
    // member three times.
    for (int round = 0; round < 3; ++round)
      for (size_t i = exp.size(); i-- > 0;) order.push_back(i);
    // Only positions from 2 onward are shuffled, so the run always opens with the last two members
    // in reverse; the fixed seed keeps the order the same on every run.
    std::shuffle(order.begin() + 2, order.end(), rng);
    for (size_t i : order) {
      CrcSink sink;
      auto r = (*a)->copy(i, sink);
      ASSERT_TRUE(r.ok()) << i << " " << r.error().display();
      EXPECT_EQ(sink.crc, exp[i].crc) << i;
    }
  }
}

// What users see: the engine's texts for the password cases of RAR 4 archives.
TEST(Rar4Corpus, EngineTextsForPasswords) {
  // The same password cases as above, seen through the engine's display texts instead of error
  // kinds.
  const fs::path hp = kCorpus / "rar3-comment-hpsw.rar", p = kCorpus / "rar3-comment-psw.rar";
  OpenOptions none, wrong, right, empty;
  wrong.password = "wrong";
  right.password = "password";
  empty.password = "";
  EXPECT_EQ(rar_engine::list(hp, none).error().display(), "需要密码");
  // An empty password gets the same text as no password at all.
  EXPECT_EQ(rar_engine::list(hp, empty).error().display(), "需要密码");
  EXPECT_EQ(rar_engine::list(hp, wrong).error().display(), "密码错误");
  auto listed = rar_engine::list(hp, right);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->encrypted);
  EXPECT_EQ(listed->entries.size(), 2u);

  auto names = rar_engine::list(p, none);
  ASSERT_TRUE(names.ok());
  // Listing data-encrypted entries needs no password and marks each entry encrypted.
  EXPECT_TRUE(names->entries[0].encrypted);
  EXPECT_EQ(rar_engine::test(p, none).error().display(), "需要密码");
  EXPECT_EQ(rar_engine::test(p, wrong).error().display(), "密码错误");
  auto tested = rar_engine::test(p, right);
  ASSERT_TRUE(tested.ok()) << tested.error().display();
  EXPECT_EQ(tested->files, 2u);

  OpenOptions old_cipher;
  old_cipher.password = "password";
  // The engine shows the reader's unsupported text from OldCipherIsUnsupportedEncryption behind
  // the unsupported-format prefix.
  EXPECT_EQ(rar_engine::test(kCorpus / "rar202-comment-psw.rar", old_cipher).error().display(),
            "不支持的格式：不支持的 RAR 加密版本：20");
}
