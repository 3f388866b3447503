// 7z's AES-256-CBC coder: the key derivation (SHA-256 over salt, UTF-16LE password and a round
// counter, 2^cycles rounds), the coder properties, and the decrypting stream.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/sevenz/errors.h"
#include "util.h"

namespace vellox::sevenz {

struct AesParams {
  unsigned cycles_power = 19;
  std::vector<uint8_t> salt;
  std::array<uint8_t, 16> iv{};
};

// Parses the coder's properties; false when they are malformed.
bool parse_aes_props(std::span<const uint8_t> props, AesParams& out);
std::vector<uint8_t> aes_props(const AesParams& params);

// The 32-byte key. `password` is the UTF-16LE form.
std::array<uint8_t, 32> derive_key(std::span<const uint8_t> password, const AesParams& params);

// Decrypts `in` (whole 16-byte blocks), yielding `size` bytes.
std::unique_ptr<ByteReader> aes_decrypt_reader(std::unique_ptr<ByteReader> in, const std::array<uint8_t, 32>& key,
                                               const std::array<uint8_t, 16>& iv, uint64_t size);

// Encrypts everything written to it into `out`, zero-padding the last block on finish().
class AesEncryptWriter : public ByteWriter {
 public:
  AesEncryptWriter(ByteWriter& out, const std::array<uint8_t, 32>& key, const std::array<uint8_t, 16>& iv);
  ~AesEncryptWriter() override;
  Status write(const uint8_t* buf, size_t n) override;
  Status finish();
  uint64_t written() const { return written_; }

 private:
  ByteWriter& out_;
  void* ctx_;
  std::vector<uint8_t> pending_, scratch_;
  uint64_t written_ = 0;
};

}  // namespace vellox::sevenz
