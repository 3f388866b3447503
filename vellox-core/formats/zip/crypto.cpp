/*
 * Implements the ZIP ciphers over the ByteReader/ByteWriter interfaces. The PKWARE cipher keeps
 * three keys that every plaintext byte advances. The AES path derives cipher key, MAC key and
 * verifier with PBKDF2, XORs a CTR key stream made from ECB-encrypted counter blocks, and
 * authenticates the ciphertext with HMAC-SHA1. Readers and writers need open() before any read or
 * write. AesReader checks the MAC once `left_` reaches zero, and AesWriter appends it in finish().
 */
#include "formats/zip/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "formats/zip/errors.h"

namespace vellox::zip {

namespace {

// The byte-wise CRC-32 step the PKWARE key schedule is defined with.
struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // 0xEDB88320 is the reflected CRC-32 polynomial; the whole table is built at compile time.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

// One byte of table-driven CRC-32 with no initial or final inversion, as the key schedule uses it.
inline uint32_t crc_step(uint32_t crc, uint8_t b) { return kCrc.t[(crc ^ b) & 0xFF] ^ (crc >> 8); }

constexpr size_t kAesBlock = 16;
constexpr size_t kStreamBlocks = 4096;  // 64 KiB of key stream per AES call

}  // namespace

// ---- traditional PKWARE ----

ZipCrypto::ZipCrypto(std::string_view password) {
  // Each password byte advances the three keys from their fixed starting values; an empty password
  // leaves them unchanged.
  for (char c : password) update(static_cast<uint8_t>(c));
}

void ZipCrypto::update(uint8_t plain) {
  k0_ = crc_step(k0_, plain);
  // The multiply and add wrap modulo 2^32 in uint32_t.
  k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
  k2_ = crc_step(k2_, static_cast<uint8_t>(k1_ >> 24));
}

uint8_t ZipCrypto::stream_byte() const {
  // Setting bit 1 keeps `t` nonzero, and only the low 16 bits of k2_ take part.
  uint16_t t = static_cast<uint16_t>(k2_ | 2);
  return static_cast<uint8_t>((static_cast<uint32_t>(t) * (t ^ 1)) >> 8);
}

void ZipCrypto::decrypt(uint8_t* buf, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Decryption feeds the recovered plaintext into update(), matching encrypt(), which updates
    // with the plaintext before XORing it.
    uint8_t c = static_cast<uint8_t>(buf[i] ^ stream_byte());
    update(c);
    buf[i] = c;
  }
}

void ZipCrypto::encrypt(uint8_t* buf, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The stream byte must be taken before update() changes the keys.
    uint8_t k = stream_byte();
    update(buf[i]);
    buf[i] ^= k;
  }
}

// ---- WinZip AES primitives ----

AesKeys derive_aes_keys(std::string_view password, const uint8_t* salt, uint8_t strength) {
  size_t key_len = aes_key_len(strength);
  // Holds the cipher key, then the MAC key, then the 2-byte verifier; strength 3 gives 32 + 32 + 2
  // = 66 bytes.
  std::vector<uint8_t> out(2 * key_len + 2);
  PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt,
                         static_cast<int>(aes_salt_len(strength)), 1000, static_cast<int>(out.size()), out.data());
  AesKeys keys;
  keys.cipher_key.assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(key_len));
  keys.mac_key.assign(out.begin() + static_cast<ptrdiff_t>(key_len), out.begin() + static_cast<ptrdiff_t>(2 * key_len));
  keys.verifier = {out[2 * key_len], out[2 * key_len + 1]};
  OPENSSL_cleanse(out.data(), out.size());
  return keys;
}

AesCtr::AesCtr(const std::vector<uint8_t>& key)
    : counters_(kStreamBlocks * kAesBlock, 0), stream_(kStreamBlocks * kAesBlock), used_(stream_.size()) {
  // Key sizes other than 16 or 24 bytes select AES-256. ECB with padding off turns 64 KiB of
  // counter blocks into exactly 64 KiB of key stream.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
  auto* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  ctx_ = ctx;
}

AesCtr::~AesCtr() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

void AesCtr::refill() {
  // The counter occupies the low 8 bytes of each block, little-endian; the high 8 stay zero.
  for (size_t b = 0; b < kStreamBlocks; ++b) {
    // The counter runs on across refills, so the second refill starts at block 4097.
    uint64_t c = ++counter_;
    uint8_t* p = counters_.data() + b * kAesBlock;
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(c >> (8 * i));
  }
  int out_len = 0;
  EVP_EncryptUpdate(static_cast<EVP_CIPHER_CTX*>(ctx_), stream_.data(), &out_len, counters_.data(),
                    static_cast<int>(counters_.size()));
  used_ = 0;
}

void AesCtr::apply(uint8_t* buf, size_t n) {
  while (n > 0) {
    if (used_ == stream_.size()) refill();
    // With `used_` at 65530 and `n` 10, six bytes come from this stream, then a refill supplies
    // the other four.
    size_t take = std::min(n, stream_.size() - used_);
    const uint8_t* ks = stream_.data() + used_;
    for (size_t i = 0; i < take; ++i) buf[i] ^= ks[i];
    buf += take;
    n -= take;
    used_ += take;
  }
}

HmacSha1::HmacSha1(const std::vector<uint8_t>& key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, key.data(), key.size(), params);
  mac_ = mac;
  ctx_ = ctx;
}

HmacSha1::~HmacSha1() {
  EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(ctx_));
  EVP_MAC_free(static_cast<EVP_MAC*>(mac_));
}

void HmacSha1::update(const uint8_t* data, size_t n) { EVP_MAC_update(static_cast<EVP_MAC_CTX*>(ctx_), data, n); }

std::array<uint8_t, 20> HmacSha1::final() {
  std::array<uint8_t, 20> out{};
  size_t len = 0;
  // The full 20-byte HMAC is returned; callers write or compare only its first kAesMacLen bytes.
  EVP_MAC_final(static_cast<EVP_MAC_CTX*>(ctx_), out.data(), &len, out.size());
  return out;
}

bool random_bytes(uint8_t* buf, size_t n) { return RAND_bytes(buf, static_cast<int>(n)) == 1; }

// ---- PKWARE stream ----

Status PkwareReader::open(uint8_t check_byte) {
  uint8_t header[kPkwareHeaderLen];
  auto got = src_->read_exact(header, sizeof header);
  if (!got) return invalid_archive("加密条目短于其加密头");
  cipher_.decrypt(header, sizeof header);
  // The check byte is the last byte of the decrypted 12-byte header.
  if (header[kPkwareHeaderLen - 1] != check_byte) return Error::wrong_password();
  return {};
}

Result<size_t> PkwareReader::read(uint8_t* buf, size_t n) {
  auto got = src_->read(buf, n);
  if (got && *got > 0) cipher_.decrypt(buf, *got);
  return got;
}

// ---- AES streams ----

Status AesReader::open(std::string_view password) {
  // Sized for the largest salt (16 bytes) plus the verifier.
  uint8_t head[16 + kAesVerifierLen];
  size_t salt_len = aes_salt_len(strength_);
  if (!src_->read_exact(head, salt_len + kAesVerifierLen)) return invalid_archive("加密条目短于其加密头");
  AesKeys keys = derive_aes_keys(password, head, strength_);
  if (keys.verifier[0] != head[salt_len] || keys.verifier[1] != head[salt_len + 1])
    return Error::wrong_password();
  ctr_ = std::make_unique<AesCtr>(keys.cipher_key);
  mac_ = std::make_unique<HmacSha1>(keys.mac_key);
  OPENSSL_cleanse(keys.cipher_key.data(), keys.cipher_key.size());
  OPENSSL_cleanse(keys.mac_key.data(), keys.mac_key.size());
  return {};
}

Status AesReader::check_mac() {
  if (checked_) return {};
  // Set before the stored code is read, so the code is consumed from `src_` at most once.
  checked_ = true;
  uint8_t stored[kAesMacLen];
  if (!src_->read_exact(stored, sizeof stored)) return Error::io(IoError{0, "AES 认证码校验失败"});
  auto code = mac_->final();
  // CRYPTO_memcmp compares in constant time over the first 10 bytes of the HMAC.
  if (CRYPTO_memcmp(stored, code.data(), kAesMacLen) != 0) return Error::io(IoError{0, "AES 认证码校验失败"});
  return {};
}

Result<size_t> AesReader::read(uint8_t* buf, size_t n) {
  if (left_ == 0) {
    VX_TRY(check_mac());
    return size_t{0};
  }
  // Clamping to `left_` keeps the trailing authentication code out of the data and out of the MAC.
  if (n > left_) n = static_cast<size_t>(left_);
  auto got = src_->read(buf, n);
  if (!got) return got;
  if (*got == 0) return Error::io(IoError{0, "加密数据提前结束"});
  // The MAC covers ciphertext, so it is updated before the bytes are decrypted in place.
  mac_->update(buf, *got);
  ctr_->apply(buf, *got);
  left_ -= *got;
  // Check as soon as the last byte is out: a decompressor may never ask again after its end.
  if (left_ == 0) VX_TRY(check_mac());
  return got;
}

Status AesReader::finish() {
  uint8_t scratch[4096];
  while (left_ > 0) {
    // read() checks the MAC itself when `left_` reaches zero, so the check_mac() after the loop
    // returns at once.
    auto got = read(scratch, sizeof scratch);
    if (!got) return std::move(got).error();
  }
  return check_mac();
}

Status AesWriter::open(std::string_view password) {
  uint8_t head[16 + kAesVerifierLen];
  size_t salt_len = aes_salt_len(strength_);
  if (!random_bytes(head, salt_len)) return Error::io(IoError{0, "随机数生成失败"});
  AesKeys keys = derive_aes_keys(password, head, strength_);
  head[salt_len] = keys.verifier[0];
  head[salt_len + 1] = keys.verifier[1];
  ctr_ = std::make_unique<AesCtr>(keys.cipher_key);
  mac_ = std::make_unique<HmacSha1>(keys.mac_key);
  OPENSSL_cleanse(keys.cipher_key.data(), keys.cipher_key.size());
  OPENSSL_cleanse(keys.mac_key.data(), keys.mac_key.size());
  // The salt comes first, then the verifier, the layout AesReader::open reads back.
  return out_.write(head, salt_len + kAesVerifierLen);
}

Status AesWriter::write(const uint8_t* buf, size_t n) {
  while (n > 0) {
    size_t take = std::min(n, kChunk);
    // The caller's buffer is const, so each chunk is encrypted in `scratch_` and then MACed as
    // ciphertext.
    scratch_.assign(buf, buf + take);
    ctr_->apply(scratch_.data(), take);
    mac_->update(scratch_.data(), take);
    VX_TRY(out_.write(scratch_.data(), take));
    buf += take;
    n -= take;
  }
  return {};
}

Status AesWriter::finish() {
  auto code = mac_->final();
  return out_.write(code.data(), kAesMacLen);
}

}  // namespace vellox::zip
