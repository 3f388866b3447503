// RAR 3.x encryption: AES-128-CBC with a key and IV derived from the password and an 8-byte
// salt by 2^18 rounds of SHA-1 (the same for encrypted headers and encrypted member data).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "util.h"

namespace vellox::rar {

struct Rar3Key {
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 16> iv{};
};

// The key for a password (UTF-8) and an optional salt.
Rar3Key derive_rar3_key(const std::string& password, const std::optional<std::array<uint8_t, 8>>& salt);

// The derivation costs a noticeable fraction of a second, and every encrypted header of an
// archive carries its own salt, often the same: remember the keys by salt.
class Rar3KeyCache {
 public:
  explicit Rar3KeyCache(std::string password) : password_(std::move(password)) {}
  const Rar3Key& get(const std::optional<std::array<uint8_t, 8>>& salt);

 private:
  std::string password_;
  std::map<std::optional<std::array<uint8_t, 8>>, Rar3Key> keys_;
};

// AES-128-CBC decryption of whole 16-byte blocks.
class Rar3Cipher {
 public:
  explicit Rar3Cipher(const Rar3Key& key);
  ~Rar3Cipher();
  Rar3Cipher(const Rar3Cipher&) = delete;
  Rar3Cipher& operator=(const Rar3Cipher&) = delete;
  // n must be a multiple of 16; in and out may be the same buffer.
  bool decrypt(const uint8_t* in, uint8_t* out, size_t n);

 private:
  void* ctx_;
};

// Decrypts a member's packed bytes as they are read (the source length is a multiple of 16).
class Rar3DecryptingReader : public ByteReader {
 public:
  Rar3DecryptingReader(ByteReader& inner, const Rar3Key& key) : inner_(inner), cipher_(key) {}
  Result<size_t> read(uint8_t* buf, size_t n) override;

 private:
  ByteReader& inner_;
  Rar3Cipher cipher_;
  uint8_t pending_[16];
  size_t pending_len_ = 0;  // plain bytes decrypted but not yet handed out
  size_t pending_pos_ = 0;
  uint8_t partial_[16];
  size_t partial_len_ = 0;  // cipher bytes read but short of a block
};

}  // namespace vellox::rar
