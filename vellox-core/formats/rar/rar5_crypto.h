// RAR 5 encryption: keys from the password, the password check value, AES-256-CBC decryption
// and the "tweaked" checksums that hide a member's real CRC-32 and BLAKE2sp behind the key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellox::rar {

constexpr unsigned kRar5MaxKdfLog = 24;  // more iterations than any archiver writes

struct Rar5Keys {
  std::array<uint8_t, 32> key{};       // AES-256 key
  std::array<uint8_t, 32> hash_key{};  // key of the tweaked checksums
  std::array<uint8_t, 8> check{};      // password check value
};

// Derives keys once per (salt, iteration count): every member of an archive usually shares them,
// and a derivation at 2^15 rounds costs more than extracting a small member.
class Rar5KeyCache {
 public:
  explicit Rar5KeyCache(std::string password) : password_(std::move(password)) {}
  const Rar5Keys& get(const uint8_t salt[16], unsigned kdf_log);

 private:
  struct Slot { std::array<uint8_t, 16> salt; unsigned kdf_log; Rar5Keys keys; };
  std::string password_;
  std::vector<Slot> slots_;
};

// True when the 12-byte stored check value is intact (its last 4 bytes are the start of the
// SHA-256 of its first 8). A damaged check value cannot tell a wrong password.
bool rar5_check_value_intact(const uint8_t stored[12]);

// AES-256-CBC decryption in place over whole 16-byte blocks, the chaining kept across calls.
class Rar5Decryptor {
 public:
  Rar5Decryptor(const std::array<uint8_t, 32>& key, const uint8_t iv[16]);
  ~Rar5Decryptor();
  Rar5Decryptor(const Rar5Decryptor&) = delete;
  Rar5Decryptor& operator=(const Rar5Decryptor&) = delete;
  // n must be a multiple of 16.
  void decrypt(uint8_t* data, size_t n);

 private:
  void* ctx_;
};

uint32_t rar5_tweak_crc(uint32_t crc, const std::array<uint8_t, 32>& hash_key);
void rar5_tweak_blake2(uint8_t digest[32], const std::array<uint8_t, 32>& hash_key);

}  // namespace vellox::rar
