// The RAR 5 reader against real archives: names, sizes and CRC-32 from each archive's header
// dump, encrypted data and headers, solid runs in any order, volumes opened alone.
#include <gtest/gtest.h>
#include <isa-l/crc.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/rar/reader.h"

namespace fs = std::filesystem;
using namespace vellox;
using namespace vellox::rar;

namespace {

const fs::path kCorpus = fs::path(VX_CORPUS_DIR) / "rar";

struct Expected {
  std::string name;
  char kind = 'F';  // F file, D folder, L link
  uint64_t packed = 0, size = 0;
  uint32_t crc = 0;
  bool tweaked = false;
};

// Reads the member records of a header dump (NAME.exp beside each archive).
std::vector<Expected> read_exp(const fs::path& p) {
  std::ifstream in(p);
  std::vector<Expected> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("R5_FILE:", 0) == 0) {
      out.emplace_back();
      const auto at = line.find("is=");
      out.back().kind = line[at + 3] == 'F' ? 'F' : line[at + 4] == 'D' ? 'D' : 'L';
      continue;
    }
    if (out.empty()) continue;
    auto& e = out.back();
    const auto trimmed = line.substr(line.find_first_not_of(' '));
    if (trimmed.rfind("name=", 0) == 0) {
      e.name = trimmed.substr(5);
      if (!e.name.empty() && e.name.back() == '/') e.name.pop_back();  // the dump marks folders so
    }
    if (trimmed.rfind("crc=0x", 0) == 0) e.crc = static_cast<uint32_t>(std::stoul(trimmed.substr(6, 8), nullptr, 16));
    if (trimmed.find("TWEAKED") != std::string::npos) e.tweaked = true;
    if (auto c = trimmed.find(" cmp="); c != std::string::npos) {
      e.packed = std::stoull(trimmed.substr(c + 5));
      e.size = std::stoull(trimmed.substr(trimmed.find(" dec=") + 5));
    }
  }
  return out;
}

class CrcSink : public Sink {
 public:
  Result<size_t> write(const uint8_t* p, size_t n) override {
    // Take at most 1000 bytes at a time, as a writer may.
    const size_t take = std::min<size_t>(n, 1000);
    crc = crc32_gzip_refl(crc, p, take);
    total += take;
    return take;
  }
  uint32_t crc = 0;
  uint64_t total = 0;
};

Result<std::unique_ptr<Archive>> open(const fs::path& p, std::optional<std::string> password = {}) {
  auto f = RandomAccessFile::open(p);
  EXPECT_TRUE(f.ok());
  OpenParams params;
  params.password = std::move(password);
  return open_rar(std::move(*f), params);
}

bool is_rar5(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char head[8] = {};
  in.read(head, 8);
  return std::string(head, 8) == std::string("Rar!\x1A\x07\x01\x00", 8);
}

}  // namespace

TEST(Rar5Reader, EveryCorpusArchiveListsAndExtractsAsItsDumpSays) {
  int archives = 0;
  for (const auto& de : fs::directory_iterator(kCorpus)) {
    const auto name = de.path().filename().string();
    if (name.rfind("rar5-", 0) != 0 || de.path().extension() != ".rar" || name.find("-vols.") != std::string::npos)
      continue;
    if (!is_rar5(de.path())) continue;  // a few rar5-* files are RAR 4 archives despite the name
    SCOPED_TRACE(name);
    ++archives;
    const auto exp = read_exp(de.path().string() + ".exp");
    auto a = open(de.path(), "password");
    ASSERT_TRUE(a.ok()) << a.error().display();
    auto& ar = **a;
    ASSERT_EQ(ar.member_count(), exp.size());
    for (size_t i = 0; i < exp.size(); ++i) {
      SCOPED_TRACE(exp[i].name);
      auto m = ar.member(i);
      ASSERT_TRUE(m.ok());
      EXPECT_EQ(m->name, exp[i].name);
      EXPECT_EQ(m->is_dir, exp[i].kind == 'D');
      EXPECT_EQ(m->is_symlink, exp[i].kind == 'L');
      EXPECT_EQ(m->size.value_or(~0ull), exp[i].size);
      EXPECT_EQ(m->packed_size, exp[i].packed);
    }
    // Backwards first, so solid runs are decoded out of order, then forwards.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t k = 0; k < exp.size(); ++k) {
        const size_t i = pass == 0 ? exp.size() - 1 - k : k;
        if (exp[i].kind != 'F') continue;
        SCOPED_TRACE(exp[i].name);
        CrcSink sink;
        auto n = ar.copy(i, sink);
        ASSERT_TRUE(n.ok()) << n.error().display();
        EXPECT_EQ(*n, exp[i].size);
        EXPECT_EQ(sink.total, exp[i].size);
        if (!exp[i].tweaked && exp[i].crc != 0) {
          EXPECT_EQ(sink.crc, exp[i].crc);
        }
      }
    }
  }
  EXPECT_GT(archives, 15);
}

TEST(Rar5Reader, PasswordsOfEncryptedDataAndHeaders) {
  for (const char* name : {"rar5-psw.rar", "rar5-psw-blake.rar"}) {
    SCOPED_TRACE(name);
    CrcSink sink;
    auto plain = open(kCorpus / name);
    ASSERT_TRUE(plain.ok());  // names are visible without the password
    EXPECT_TRUE((*plain)->member(0)->encrypted);
    auto need = (*plain)->copy(0, sink);
    ASSERT_FALSE(need.ok());
    EXPECT_EQ(need.error().kind(), Error::Kind::password_required);
    auto wrong = open(kCorpus / name, "wrong");
    ASSERT_TRUE(wrong.ok());
    auto w = (*wrong)->copy(0, sink);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().kind(), Error::Kind::wrong_password);
  }
  auto hidden = open(kCorpus / "rar5-hpsw.rar");
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error().kind(), Error::Kind::password_required);
  auto wrong = open(kCorpus / "rar5-hpsw.rar", "wrong");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), Error::Kind::wrong_password);
}

TEST(Rar5Reader, FirstVolumeAloneListsAndReportsTheMissingVolume) {
  auto a = open(kCorpus / "rar5-vols.part1.rar");
  ASSERT_TRUE(a.ok());
  ASSERT_GE((*a)->member_count(), 1u);
  EXPECT_EQ((*a)->member(0)->name, "vols/bigfile.txt");
  EXPECT_EQ((*a)->member(0)->size, 205000u);
  CrcSink sink;
  auto r = (*a)->copy(0, sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::other);
  EXPECT_EQ(r.error().text(), "缺少第 2 卷，无法解压 vols/bigfile.txt");
}

// Both backends hand a sink's failure back as the sink reported it: cancelled stays cancelled,
// anything else comes back as io with the sink's own code and text.
TEST(RarReader, SinkFailuresComeBackAsTheSinkReportedThem) {
  class FailingSink : public Sink {
   public:
    explicit FailingSink(Error failure) : failure_(std::move(failure)) {}
    Result<size_t> write(const uint8_t*, size_t) override { return failure_; }

   private:
    Error failure_;
  };
  for (const char* name : {"rar5-crc.rar", "rar3-owner.rar"}) {
    SCOPED_TRACE(name);
    auto a = open(kCorpus / name);
    ASSERT_TRUE(a.ok()) << a.error().display();
    size_t i = 0;
    while (i < (*a)->member_count() && (*a)->member(i)->size.value_or(0) == 0) ++i;
    ASSERT_LT(i, (*a)->member_count());

    FailingSink full(Error::io(IoError{ENOSPC, "No space left on device"}));
    auto r = (*a)->copy(i, full);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::io);
    EXPECT_EQ(r.error().io_code(), ENOSPC);
    EXPECT_EQ(r.error().display(), "IO: No space left on device");

    FailingSink stop(Error::cancelled());
    auto c = (*a)->copy(i, stop);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().kind(), Error::Kind::cancelled);
  }
}
