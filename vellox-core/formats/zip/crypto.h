// ZIP encryption: the traditional PKWARE stream cipher and WinZip AES (CTR with a little-endian
// counter, PBKDF2-HMAC-SHA1 keys, HMAC-SHA1 authentication). AES, SHA-1, HMAC, PBKDF2 and the
// random salt come from libcrypto; only the legacy PKWARE cipher, which no library offers, is ours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "model.h"
#include "util.h"

namespace vellox::zip {

// The traditional PKWARE cipher ("ZipCrypto").
class ZipCrypto {
 public:
  explicit ZipCrypto(std::string_view password);
  void decrypt(uint8_t* buf, size_t n);
  void encrypt(uint8_t* buf, size_t n);

 private:
  void update(uint8_t plain);
  uint8_t stream_byte() const;
  uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

constexpr size_t kPkwareHeaderLen = 12;
constexpr size_t kAesMacLen = 10;
constexpr size_t kAesVerifierLen = 2;
inline size_t aes_salt_len(uint8_t strength) { return 4 + 4 * static_cast<size_t>(strength); }  // 8, 12, 16
inline size_t aes_key_len(uint8_t strength) { return 8 + 8 * static_cast<size_t>(strength); }   // 16, 24, 32

struct AesKeys {
  std::vector<uint8_t> cipher_key, mac_key;
  std::array<uint8_t, 2> verifier{};
};
// PBKDF2-HMAC-SHA1, 1000 iterations, as WinZip AES specifies.
AesKeys derive_aes_keys(std::string_view password, const uint8_t* salt, uint8_t strength);

// AES in WinZip's CTR flavour: counter blocks numbered from 1, little-endian.
class AesCtr {
 public:
  explicit AesCtr(const std::vector<uint8_t>& key);
  ~AesCtr();
  AesCtr(const AesCtr&) = delete;
  AesCtr& operator=(const AesCtr&) = delete;
  // Encryption and decryption are the same XOR with the key stream.
  void apply(uint8_t* buf, size_t n);

 private:
  void refill();
  void* ctx_;  // EVP_CIPHER_CTX
  uint64_t counter_ = 0;
  std::vector<uint8_t> counters_, stream_;
  size_t used_ = 0;  // bytes of stream_ already consumed
};

class HmacSha1 {
 public:
  explicit HmacSha1(const std::vector<uint8_t>& key);
  ~HmacSha1();
  HmacSha1(const HmacSha1&) = delete;
  HmacSha1& operator=(const HmacSha1&) = delete;
  void update(const uint8_t* data, size_t n);
  std::array<uint8_t, 20> final();

 private:
  void* mac_;  // EVP_MAC
  void* ctx_;  // EVP_MAC_CTX
};

// Cryptographically random bytes; false only if the generator failed.
bool random_bytes(uint8_t* buf, size_t n);

// Decrypts a traditional-PKWARE entry. open() consumes the 12-byte header and checks the password
// against `check_byte` (the CRC's or the DOS time's high byte).
class PkwareReader : public ByteReader {
 public:
  PkwareReader(std::unique_ptr<ByteReader> src, std::string_view password) : src_(std::move(src)), cipher_(password) {}
  Status open(uint8_t check_byte);
  Result<size_t> read(uint8_t* buf, size_t n) override;

 private:
  std::unique_ptr<ByteReader> src_;
  ZipCrypto cipher_;
};

// Decrypts a WinZip AES entry of `payload_len` bytes (salt, verifier and MAC excluded) and checks
// the authentication code once all of it was read.
class AesReader : public ByteReader {
 public:
  AesReader(std::unique_ptr<ByteReader> src, uint8_t strength, uint64_t payload_len)
      : src_(std::move(src)), strength_(strength), left_(payload_len) {}
  // Reads the salt and the password verifier; a wrong password fails here.
  Status open(std::string_view password);
  Result<size_t> read(uint8_t* buf, size_t n) override;
  // Reads whatever ciphertext the consumer left and checks the authentication code.
  Status finish();

 private:
  Status check_mac();
  std::unique_ptr<ByteReader> src_;
  uint8_t strength_;
  uint64_t left_;
  bool checked_ = false;
  std::unique_ptr<AesCtr> ctr_;
  std::unique_ptr<HmacSha1> mac_;
};

// Encrypts an entry with WinZip AES: writes salt and verifier first, the code at finish().
class AesWriter : public ByteWriter {
 public:
  AesWriter(ByteWriter& out, uint8_t strength) : out_(out), strength_(strength) {}
  Status open(std::string_view password);
  Status write(const uint8_t* buf, size_t n) override;
  Status finish();

 private:
  ByteWriter& out_;
  uint8_t strength_;
  std::unique_ptr<AesCtr> ctr_;
  std::unique_ptr<HmacSha1> mac_;
  std::vector<uint8_t> scratch_;
};

}  // namespace vellox::zip
