// Damaged and hostile archives: every one ends in a clear corrupt or io error (or, for a mutation
// that happens to leave a readable archive, success) — never a crash, a hang or a huge allocation.
#include <gtest/gtest.h>

#include <random>

#include "codecs/deflate.h"
#include "formats/zip/crypto.h"
#include "formats/zip/reader.h"
#include "formats/zip/struct.h"
#include "util.h"
#include "formats/zip/engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

CancelFlag no_cancel{false};

// Runs all three reading operations; each must fail with one of `kinds`.
void expect_refused(const fs::path& archive, std::initializer_list<Error::Kind> kinds, const std::string& label) {
  SCOPED_TRACE(label);
  auto allowed = [&](const Error& e) { return std::find(kinds.begin(), kinds.end(), e.kind()) != kinds.end(); };
  auto listed = zip_engine::list(archive, {});
  auto tested = zip_engine::test(archive, {});
  ExtractOptions x;
  x.dest = (archive.parent_path() / "out").string();
  auto extracted = zip_engine::extract(archive, x, no_cancel, {});
  // Listing reads no data, so a damaged entry body may still list.
  if (!listed) {
    EXPECT_TRUE(allowed(listed.error())) << listed.error().display();
  }
  ASSERT_FALSE(tested);
  EXPECT_TRUE(allowed(tested.error())) << tested.error().display();
  ASSERT_FALSE(extracted);
  EXPECT_TRUE(allowed(extracted.error())) << extracted.error().display();
}

std::string zip64_extra(std::initializer_list<uint64_t> fields) {
  std::string x;
  zip::put16(x, zip::kExtraZip64);
  zip::put16(x, static_cast<uint16_t>(8 * fields.size()));
  for (uint64_t f : fields) zip::put64(x, f);
  return x;
}

class StringWriter : public ByteWriter {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  Status write(const uint8_t* buf, size_t n) override {
    out_.append(reinterpret_cast<const char*>(buf), n);
    return {};
  }

 private:
  std::string& out_;
};

std::string deflated(const std::string& data) {
  std::string out;
  StringWriter sink(out);
  codecs::DeflateWriter d(sink, 6);
  EXPECT_TRUE(d.write(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  EXPECT_TRUE(d.finish());
  return out;
}

// A traditional-PKWARE entry, and a wrong password whose check byte happens to match (one in 256).
struct ZipCryptoEntry {
  RawEntry entry;
  std::string wrong_password;
};

ZipCryptoEntry zipcrypto_entry(const std::string& name, const std::string& data, bool deflate) {
  ZipCryptoEntry z;
  z.entry = {.name = name, .data = data, .flags = zip::kFlagEncrypted};
  uint32_t crc = crc32_of(data);
  std::string plain = "0123456789" + std::string(1, 'x') + std::string(1, static_cast<char>(crc >> 24));
  std::string body = deflate ? deflated(data) : data;
  if (deflate) z.entry.method = zip::method::deflated;
  std::string packed = plain + body;
  zip::ZipCrypto(std::string("right")).encrypt(reinterpret_cast<uint8_t*>(packed.data()), packed.size());
  z.entry.packed = packed;
  for (int k = 0; z.wrong_password.empty(); ++k) {
    std::string candidate = "wrong" + std::to_string(k);
    std::string head = packed.substr(0, zip::kPkwareHeaderLen);
    zip::ZipCrypto(candidate).decrypt(reinterpret_cast<uint8_t*>(head.data()), head.size());
    if (static_cast<uint8_t>(head.back()) == static_cast<uint8_t>(crc >> 24)) z.wrong_password = candidate;
  }
  return z;
}

}  // namespace

// When a password was given and an encrypted entry's data then fails (CRC, inflate, length,
// authentication code), the password was wrong, as far as anyone can tell: it passed the check
// byte or verifier by chance. Without encryption the same failures are damage, naming the entry.
TEST(ZipDamage, EntryDataFailuresAreDamageOrTheWrongPassword) {
  TempDir dir;
  const std::string text = sample(20000, 11);
  const ZipCryptoEntry stored = zipcrypto_entry("stored.txt", text, false);
  const ZipCryptoEntry packed = zipcrypto_entry("packed.txt", text, true);

  // WinZip AES written by the engine, one byte of its ciphertext flipped: the verifier passes,
  // the authentication code does not.
  write_file(dir / "src/aes.txt", text);
  CreateOptions o;
  o.dest = (dir / "aes.zip").string();
  o.sources = {(dir / "src/aes.txt").string()};
  o.password = "right";
  ASSERT_TRUE(zip_engine::create(o, no_cancel, {}));
  std::string aes = read_file(dir / "aes.zip");
  aes[300] ^= 0x01;  // inside the ciphertext, well past salt and verifier

  std::string garbage = sample(500, 12, false);
  struct Case {
    std::string label;
    std::string archive;
    std::optional<std::string> password;
    Error::Kind kind;
    std::string display;  // for damage: the text, which names the entry
  };
  const std::vector<Case> cases = {
      {"ZipCrypto stored, wrong password passing the check byte", build_zip({stored.entry}), stored.wrong_password,
       Error::Kind::wrong_password, "密码错误"},
      {"ZipCrypto deflated, wrong password passing the check byte", build_zip({packed.entry}), packed.wrong_password,
       Error::Kind::wrong_password, "密码错误"},
      {"ZipCrypto, right password, damaged CRC", build_zip({[&] { RawEntry e = stored.entry; e.crc = 7; return e; }()}),
       "right", Error::Kind::wrong_password, "密码错误"},
      {"AES-256, authentication code fails", aes, "right", Error::Kind::wrong_password, "密码错误"},
      {"stored, CRC mismatch", build_zip({{.name = "s.txt", .data = text, .crc = 7}}), std::nullopt,
       Error::Kind::corrupt, "归档已损坏：CRC 校验失败：s.txt"},
      {"deflated, not Deflate data",
       build_zip({{.name = "d.txt", .data = text, .method = zip::method::deflated, .packed = garbage}}), std::nullopt,
       Error::Kind::corrupt, "归档已损坏：数据损坏：d.txt"},
      {"deflated, longer than recorded",
       build_zip({{.name = "l.txt", .data = text, .method = zip::method::deflated, .packed = deflated(text + text)}}),
       std::nullopt, Error::Kind::corrupt, "归档已损坏：数据长于记录的大小：l.txt"},
      {"stored, shorter than recorded", build_zip({{.name = "t.txt", .data = "abc", .cd_usize = 10}}), std::nullopt,
       Error::Kind::corrupt, "归档已损坏：数据短于记录的大小：t.txt"},
      {"a password given for an entry without encryption", build_zip({{.name = "p.txt", .data = text, .crc = 7}}),
       "right", Error::Kind::corrupt, "归档已损坏：CRC 校验失败：p.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir / "a.zip", c.archive);
    OpenOptions open;
    open.password = c.password;
    auto tested = zip_engine::test(dir / "a.zip", open);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().kind(), c.kind) << tested.error().display();
    EXPECT_EQ(tested.error().display(), c.display);
    ExtractOptions x;
    x.dest = (dir / "out").string();
    x.password = c.password;
    x.overwrite = OverwritePolicy::overwrite;
    auto extracted = zip_engine::extract(dir / "a.zip", x, no_cancel, {});
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().kind(), c.kind) << extracted.error().display();
    EXPECT_EQ(extracted.error().display(), c.display);
  }
}

// The check byte in front of ZipCrypto data turns away 255 of 256 wrong passwords when the entry
// is opened, before anything is decrypted or inflated; only a password that passes it by chance is
// left for the CRC at the end to find.
TEST(ZipDamage, ZipCryptoCheckByteRefusesWrongPasswordsAtOnce) {
  TempDir dir;
  const ZipCryptoEntry packed = zipcrypto_entry("packed.txt", sample(20000, 11), true);
  write_file(dir / "a.zip", build_zip({packed.entry}));
  std::string failing;  // a wrong password whose check byte does not match
  for (int k = 0; failing.empty(); ++k) {
    std::string candidate = "nope" + std::to_string(k);
    std::string head = packed.entry.packed->substr(0, zip::kPkwareHeaderLen);
    zip::ZipCrypto(candidate).decrypt(reinterpret_cast<uint8_t*>(head.data()), head.size());
    if (static_cast<uint8_t>(head.back()) != static_cast<uint8_t>(crc32_of(packed.entry.data) >> 24)) failing = candidate;
  }
  auto file = RandomAccessFile::open(dir / "a.zip");
  ASSERT_TRUE(file) << file.error().display();
  auto reader = zip::Reader::open(*file);
  ASSERT_TRUE(reader) << reader.error().display();

  auto refused = reader->open_entry(0, failing);
  ASSERT_FALSE(refused) << "a wrong password was accepted when the entry was opened";
  EXPECT_EQ(refused.error().kind(), Error::Kind::wrong_password);
  EXPECT_TRUE(reader->open_entry(0, std::string("right")));
  EXPECT_TRUE(reader->open_entry(0, packed.wrong_password));  // passes the check byte: found later
}

TEST(ZipDamage, StructuralFaults) {
  TempDir dir;
  std::vector<RawEntry> good = {{.name = "a.txt", .data = sample(4000, 1)}, {.name = "b.txt", .data = sample(3000, 2)}};
  size_t cd_start = 0;
  const std::string base = build_zip(good, &cd_start);
  const auto corrupt = {Error::Kind::corrupt};
  const auto corrupt_or_io = {Error::Kind::corrupt, Error::Kind::io};

  // Truncated anywhere: the end record is gone.
  for (size_t keep : {size_t{0}, size_t{10}, size_t{100}, cd_start, base.size() - 1}) {
    write_file(dir / "t.zip", base.substr(0, keep));
    expect_refused(dir / "t.zip", corrupt, "truncated to " + std::to_string(keep));
    ASSERT_FALSE(zip_engine::list(dir / "t.zip", {}));
  }

  // The directory's offset or size pointing past the end.
  std::string past = base;
  size_t end = past.size() - zip::kEndLen;
  past[end + 16] = past[end + 17] = past[end + 18] = '\x7F';
  write_file(dir / "past.zip", past);
  expect_refused(dir / "past.zip", corrupt, "directory offset past the end");
  std::string big_cd = base;
  big_cd[end + 12] = big_cd[end + 13] = big_cd[end + 14] = '\x7F';
  write_file(dir / "bigcd.zip", big_cd);
  expect_refused(dir / "bigcd.zip", corrupt, "directory size past the end");

  // A name length that runs past the record.
  std::string long_name = base;
  long_name[cd_start + 28] = long_name[cd_start + 29] = '\xFF';
  write_file(dir / "name.zip", long_name);
  expect_refused(dir / "name.zip", corrupt, "name length past the record");

  // An entry count far beyond what the directory can hold (would be a giant reservation).
  std::string count = base;
  count[end + 8] = count[end + 9] = count[end + 10] = count[end + 11] = '\xFE';
  write_file(dir / "count.zip", count);
  expect_refused(dir / "count.zip", corrupt, "entry count");

  // Sizes that overflow: ZIP64 fields near 2^64, in every place a size or an offset goes.
  struct Overflow {
    std::string label;
    RawEntry e;
  };
  std::vector<Overflow> overflows = {
      {"compressed 2^64-1", {.name = "o", .data = "x", .cd_extra = zip64_extra({~0ull}), .cd_csize = zip::kMax32}},
      {"uncompressed 2^64-1", {.name = "o", .data = "x", .cd_extra = zip64_extra({~0ull}), .cd_usize = zip::kMax32}},
      {"offset 2^63", {.name = "o", .data = "x", .cd_extra = zip64_extra({1ull << 63}), .cd_offset = zip::kMax32}},
      {"ZIP64 field missing", {.name = "o", .data = "x", .cd_csize = zip::kMax32}},
  };
  for (const auto& o : overflows) {
    write_file(dir / "o.zip", build_zip({o.e}));
    expect_refused(dir / "o.zip", corrupt_or_io, o.label);
  }

  // A stored entry whose recorded size is larger than its data ends early.
  write_file(dir / "short.zip", build_zip({{.name = "s", .data = "abc", .cd_usize = 10}}));
  expect_refused(dir / "short.zip", corrupt_or_io, "uncompressed size larger than the data");
}

TEST(ZipDamage, OverlappingEntriesAreRefused) {
  TempDir dir;
  // Two directory records sharing one local header and its data: the overlapping-file bomb.
  write_file(dir / "dup.zip", build_zip({{.name = "a", .data = sample(1000, 3)}, {.name = "b", .data = "b", .cd_offset = 0}}));
  expect_refused(dir / "dup.zip", {Error::Kind::corrupt}, "shared local header");
  // An entry whose data runs over the next entry's local header.
  size_t cd = 0;
  std::string overlap = build_zip({{.name = "a", .data = sample(1000, 4)}, {.name = "b", .data = sample(1000, 5)}}, &cd);
  overlap[cd + 20] = static_cast<char>(0xE8);  // compressed size 1000 -> 2024
  overlap[cd + 21] = 0x07;
  write_file(dir / "over.zip", overlap);
  auto listed = zip_engine::list(dir / "over.zip", {});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(), "归档已损坏：无效的 ZIP 压缩包：条目数据相互重叠");
}

TEST(ZipDamage, InflatingPastTheRecordedSizeStops) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  // 64 MiB of zeros recorded as 100 bytes: the stream is cut at the recorded size, not written out.
  ASSERT_EQ(run("python3 -c \"import zlib,sys; c=zlib.compressobj(9,zlib.DEFLATED,-15); "
                "sys.stdout.buffer.write(c.compress(bytes(64<<20))+c.flush())\" > " + quote(dir / "packed")),
            0);
  write_file(dir / "bomb.zip", build_zip({{.name = "z", .data = std::string(100, '\0'), .method = 8,
                                           .packed = read_file(dir / "packed")}}));
  expect_refused(dir / "bomb.zip", {Error::Kind::corrupt}, "bomb");
  EXPECT_FALSE(fs::exists(dir / "out/z"));  // a failed entry leaves nothing under its name
}

TEST(ZipDamage, RandomMutationsNeverCrash) {
  TempDir dir;
  write_file(dir / "src/a.txt", sample(20000, 7));
  write_file(dir / "src/b.bin", sample(3000, 8, false));
  write_file(dir / "src/c.txt", "");
  std::vector<std::string> seeds;
  for (auto [level, password] : {std::pair<uint8_t, std::optional<std::string>>{5, std::nullopt}, {0, "pw"}, {9, "pw"}}) {
    CreateOptions o;
    o.dest = (dir / "seed.zip").string();
    o.sources = {(dir / "src").string()};
    o.level = level;
    o.password = password;
    ASSERT_TRUE(zip_engine::create(o, no_cancel, {}));
    seeds.push_back(read_file(dir / "seed.zip"));
  }
  if (have_tool("7zz")) {
    for (const char* m : {"BZip2", "LZMA", "XZ"}) {
      fs::remove(dir / "s7.zip");
      ASSERT_EQ(run("cd " + quote(dir / "src") + " && 7zz a -tzip -mm=" + m + " -mem=ZipCrypto -ppw ../s7.zip . >/dev/null"), 0);
      seeds.push_back(read_file(dir / "s7.zip"));
    }
  }
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = seeds[round % seeds.size()];
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    write_file(dir / "m.zip", bytes);
    OpenOptions o;
    o.password = "pw";
    auto listed = zip_engine::list(dir / "m.zip", o);
    auto tested = zip_engine::test(dir / "m.zip", o);
    ExtractOptions x;
    x.dest = (dir / "mout").string();
    x.password = "pw";
    x.overwrite = OverwritePolicy::overwrite;
    auto extracted = zip_engine::extract(dir / "m.zip", x, no_cancel, {});
    for (const Error* e : {listed ? nullptr : &listed.error(), tested ? nullptr : &tested.error(),
                           extracted ? nullptr : &extracted.error()}) {
      if (!e) continue;
      EXPECT_NE(e->kind(), Error::Kind::other) << e->display();
      EXPECT_NE(e->kind(), Error::Kind::cancelled) << e->display();
    }
  }
}
