/*
 * Turns a password and salt into the RAR 5 AES key, checksum key and password check value, then
 * uses them. Rar5KeyCache::get runs pbkdf2_three once per salt and iteration count and keeps up to
 * 16 results. Rar5Decryptor decrypts AES-256-CBC in place through one OpenSSL context kept across
 * calls. The two tweak functions key a member's CRC-32 or BLAKE2sp digest with HMAC-SHA256 under
 * the checksum key.
 */
#include "formats/rar/rar5_crypto.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // HMAC_CTX: the keyed state copied once per round
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>

namespace vellox::rar {

namespace {

// PBKDF2-HMAC-SHA256 with one 32-byte block, run past its round count: its output after n
// rounds is the XOR of the first n chain values, so the key, the checksum key and the check
// value (after n, n+16 and n+32 rounds) come from one chain instead of three derivations.
void pbkdf2_three(const std::string& password, const uint8_t salt[16], uint32_t rounds, uint8_t key[32],
                  uint8_t hash_key[32], uint8_t check[32]) {
  HMAC_CTX* keyed = HMAC_CTX_new();
  HMAC_CTX* work = HMAC_CTX_new();
  // Keyed with the password once; each round copies this state instead of hashing the key again.
  HMAC_Init_ex(keyed, password.data(), static_cast<int>(password.size()), EVP_sha256(), nullptr);
  uint8_t u[32], acc[32];
  unsigned len = 0;
  const uint8_t block_index[4] = {0, 0, 0, 1};
  HMAC_CTX_copy(work, keyed);
  HMAC_Update(work, salt, 16);
  HMAC_Update(work, block_index, 4);
  HMAC_Final(work, u, &len);
  std::memcpy(acc, u, 32);
  const uint32_t total = rounds + 32;
  for (uint32_t i = 2; i <= total; ++i) {
    // Entering round i, acc holds the XOR of the first i-1 chain values. With rounds = 32768, the
    // key is taken after 32768 values, the checksum key after 32784 and the check value after
    // 32800.
    if (i - 1 == rounds) std::memcpy(key, acc, 32);
    if (i - 1 == rounds + 16) std::memcpy(hash_key, acc, 32);
    HMAC_CTX_copy(work, keyed);
    HMAC_Update(work, u, 32);
    HMAC_Final(work, u, &len);
    for (size_t k = 0; k < 32; ++k) acc[k] ^= u[k];
  }
  std::memcpy(check, acc, 32);
  HMAC_CTX_free(work);
  HMAC_CTX_free(keyed);
}

}  // namespace

const Rar5Keys& Rar5KeyCache::get(const uint8_t salt[16], unsigned kdf_log) {
  for (const auto& s : slots_)
    if (s.kdf_log == kdf_log && std::memcmp(s.salt.data(), salt, 16) == 0) return s.keys;
  Slot slot{};
  std::memcpy(slot.salt.data(), salt, 16);
  slot.kdf_log = kdf_log;
  uint8_t v[32];
  pbkdf2_three(password_, salt, uint32_t{1} << kdf_log, slot.keys.key.data(), slot.keys.hash_key.data(), v);
  // Folds 32 bytes into 8 by XOR, so check[j] = v[j] ^ v[j+8] ^ v[j+16] ^ v[j+24]; check starts
  // zeroed by Slot{}.
  for (size_t i = 0; i < 32; ++i) slot.keys.check[i % 8] ^= v[i];
  // The oldest slot is dropped first. The returned reference lasts only until a later get adds a
  // slot, since erase and push_back move the vector's elements.
  if (slots_.size() >= 16) slots_.erase(slots_.begin());
  slots_.push_back(slot);
  return slots_.back().keys;
}

bool rar5_check_value_intact(const uint8_t stored[12]) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(stored, 8, digest);
  return std::memcmp(digest, stored + 8, 4) == 0;
}

Rar5Decryptor::Rar5Decryptor(const std::array<uint8_t, 32>& key, const uint8_t iv[16]) {
  auto* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv);
  // Without padding, each update writes exactly as many bytes as it reads, so in-place decryption
  // lines up.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  ctx_ = ctx;
}

Rar5Decryptor::~Rar5Decryptor() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

void Rar5Decryptor::decrypt(uint8_t* data, size_t n) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  while (n > 0) {
    // EVP_DecryptUpdate takes an int length, so the data goes in steps of at most 2^30 bytes.
    const int step = static_cast<int>(n > (1u << 30) ? (1u << 30) : n);
    int out = 0;
    EVP_DecryptUpdate(ctx, data, &out, data, step);
    data += step;
    n -= static_cast<size_t>(step);
  }
}

uint32_t rar5_tweak_crc(uint32_t crc, const std::array<uint8_t, 32>& hash_key) {
  const uint8_t raw[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
  uint8_t digest[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), hash_key.data(), 32, raw, 4, digest, &len);
  uint32_t out = 0;
  // Byte i of the HMAC is XORed into byte i % 4 of the result, little-endian.
  for (size_t i = 0; i < 32; ++i) out ^= uint32_t{digest[i]} << ((i & 3) * 8);
  return out;
}

void rar5_tweak_blake2(uint8_t digest[32], const std::array<uint8_t, 32>& hash_key) {
  uint8_t mac[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), hash_key.data(), 32, digest, 32, mac, &len);
  std::memcpy(digest, mac, 32);
}

}  // namespace vellox::rar
