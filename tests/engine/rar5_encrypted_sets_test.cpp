// RAR 5 volume sets whose data is encrypted and whose names are not, built byte by byte like
// the sets of the RAR command line: a member's data is one AES stream under the key and IV of
// its first piece, cut into pieces at any byte, while every volume's header copy carries a
// salt of its own and keys the checksums it holds (packed CRC for the pieces before the last,
// the member's CRC in the last) with that salt.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/rar/rar5_crypto.h"
#include "formats/rar/rar5_headers.h"
#include "formats/rar/engine.h"
#include "support/rar_builder.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace vellox;
using namespace vellox::testing;

namespace {

const std::string kPassword = "volumes";
constexpr unsigned kKdfLog = 15;

// The packed data of the file members of a RAR 5 archive, in order.
std::vector<std::string> member_data(const std::string& archive) {
  std::vector<std::string> out;
  size_t at = 8;
  while (at + 4 < archive.size()) {
    auto vint_at = [&](size_t& p) {
      uint64_t v = 0;
      for (int shift = 0;; shift += 7) {
        const uint8_t b = static_cast<uint8_t>(archive.at(p++));
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
      }
    };
    size_t p = at + 4;
    const uint64_t size = vint_at(p);
    const size_t body = p;
    const uint64_t type = vint_at(p), flags = vint_at(p);
    if (flags & 1) vint_at(p);
    const uint64_t data = flags & 2 ? vint_at(p) : 0;
    const size_t data_at = body + size;
    if (type == 2) out.push_back(archive.substr(data_at, data));
    at = data_at + data;
  }
  return out;
}

std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string aes_cbc(const rar::Rar5Keys& keys, const std::string& iv, std::string data) {
  data.resize((data.size() + 15) & ~size_t{15}, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys.key.data(), reinterpret_cast<const uint8_t*>(iv.data()));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  auto* p = reinterpret_cast<uint8_t*>(data.data());
  EVP_EncryptUpdate(ctx, p, &n, p, static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return data;
}

struct Volume {
  std::string salt;
  rar::Rar5Keys keys;
  std::string bytes;
};

// One piece of a member: its header (with the volume's salt and a fresh IV) and its data.
std::string piece(const Volume& v, const std::string& name, uint64_t info, uint64_t unpacked, const std::string& data,
                  uint32_t crc, uint64_t split_flags, char iv_mark) {
  const std::string iv(16, iv_mark);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(v.keys.check.data(), 8, digest);
  const std::string check = bytes_of(v.keys.check.data(), 8) + bytes_of(digest, 4);
  const std::string rec = vint(1) + vint(0) + vint(0x0003) + std::string(1, char(kKdfLog)) + v.salt + iv + check;
  const std::string extra = vint(rec.size()) + rec;
  std::string fields = vint(0x0002 | 0x0004) + vint(unpacked) + vint(0x20) + le32(1700000000) +
                       le32(rar::rar5_tweak_crc(crc, v.keys.hash_key));
  fields += vint(info) + vint(0) + vint(name.size()) + name;
  return block5(2, fields, extra, data, split_flags);
}

struct Member {
  std::string name;
  uint64_t info;       // compression information
  std::string packed;  // before encryption
  std::string plain;
  std::vector<size_t> cuts;  // where the encrypted data continues in the next volume
  size_t first_volume;
};

// A set of `count` volumes. With `salt_per_volume` every volume's headers carry their own salt,
// otherwise all share the first.
std::vector<std::string> build_set(rar::Rar5KeyCache& cache, const std::vector<Member>& members, size_t count,
                                   bool salt_per_volume) {
  std::vector<Volume> vols(count);
  for (size_t i = 0; i < count; ++i) {
    vols[i].salt = std::string(16, char('a' + (salt_per_volume ? i : 0)));
    vols[i].keys = cache.get(reinterpret_cast<const uint8_t*>(vols[i].salt.data()), kKdfLog);
    vols[i].bytes = std::string("Rar!\x1A\x07\x01\x00", 8) + block5(1, i == 0 ? vint(0x0001) : vint(0x0003) + vint(i));
  }
  char iv_mark = 'A';
  for (const Member& m : members) {
    const std::string data = aes_cbc(vols[m.first_volume].keys, std::string(16, iv_mark), m.packed);
    size_t from = 0;
    for (size_t k = 0; k <= m.cuts.size(); ++k) {
      const bool last = k == m.cuts.size();
      const size_t to = last ? data.size() : m.cuts[k];
      const std::string part = data.substr(from, to - from);
      const uint64_t flags = (k > 0 ? rar::kSplitBefore : 0) | (last ? 0 : rar::kSplitAfter);
      const uint32_t crc = last ? crc_of(m.plain) : crc_of(part);
      vols[m.first_volume + k].bytes += piece(vols[m.first_volume + k], m.name, m.info, m.plain.size(), part, crc, flags, iv_mark);
      ++iv_mark;  // the header copy in the next volume has an IV of its own, which the data ignores
      from = to;
    }
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back(vols[i].bytes + block5(5, vint(i + 1 < count ? 1 : 0)));
  return out;
}

TEST(Rar5EncryptedSets, MembersSpanningVolumesDecryptAndVerify) {
  // A compressed and a stored member from a real archive: the same 2048 bytes.
  const auto source = member_data(read_file(fs::path(VX_CORPUS_DIR) / "rar" / "rar5-crc.rar"));
  ASSERT_EQ(source.size(), 2u);
  const std::string plain = source[1];
  ASSERT_EQ(plain.size(), 2048u);
  const std::vector<Member> members = {
      {"stored.txt", 0, plain, plain, {1000}, 0},        // two volumes, cut inside an AES block
      {"packed.txt", 3 << 7, source[0], plain, {20, 50}, 1},  // three volumes
  };
  rar::Rar5KeyCache cache(kPassword);
  for (bool salt_per_volume : {true, false}) {
    SCOPED_TRACE(salt_per_volume ? "a salt per volume" : "one salt");
    Scratch dir;
    const auto vols = build_set(cache, members, 4, salt_per_volume);
    for (size_t i = 0; i < vols.size(); ++i) dir.write("enc.part" + std::to_string(i + 1) + ".rar", vols[i]);
    const fs::path first = dir / "enc.part1.rar";
    OpenOptions open;
    open.password = kPassword;

    auto listed = rar_engine::list(dir / "enc.part3.rar", open);
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    ASSERT_EQ(listed->entries.size(), 2u);
    EXPECT_TRUE(listed->entries[0].encrypted);
    EXPECT_EQ(listed->entries[1].size, 2048u);

    auto tested = rar_engine::test(first, open);
    ASSERT_TRUE(tested.ok()) << tested.error().display();

    ExtractOptions x;
    x.dest = (dir / "out").string();
    x.password = kPassword;
    CancelFlag cancel{false};
    auto done = rar_engine::extract(first, x, cancel, [](const Progress&) {});
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(done->files, 2u);
    EXPECT_EQ(read_file(dir / "out" / "stored.txt"), plain);
    EXPECT_EQ(read_file(dir / "out" / "packed.txt"), plain);

    OpenOptions wrong;
    wrong.password = "wrong";
    EXPECT_EQ(rar_engine::test(first, wrong).error().display(), "密码错误");
  }
}

}  // namespace
