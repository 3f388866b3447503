#include "formats/sevenz/aes.h"

#include <openssl/evp.h>

#include <cstring>

namespace vellox::sevenz {

bool parse_aes_props(std::span<const uint8_t> p, AesParams& out) {
  if (p.empty()) return false;
  uint8_t b0 = p[0];
  out.cycles_power = b0 & 0x3F;
  out.salt.clear();
  out.iv.fill(0);
  if ((b0 & 0xC0) == 0) return p.size() == 1;
  if (p.size() < 2) return false;
  uint8_t b1 = p[1];
  size_t salt_size = ((b0 >> 7) & 1) + (b1 >> 4);
  size_t iv_size = ((b0 >> 6) & 1) + (b1 & 0x0F);
  if (p.size() != 2 + salt_size + iv_size) return false;
  out.salt.assign(p.begin() + 2, p.begin() + 2 + salt_size);
  std::memcpy(out.iv.data(), p.data() + 2 + salt_size, iv_size);
  return true;
}

std::vector<uint8_t> aes_props(const AesParams& params) {
  // Salt sizes 1..16 and IV sizes 1..16 as one bit of the first byte plus a nibble of the second.
  size_t salt = params.salt.size(), iv = 16;
  std::vector<uint8_t> out;
  out.push_back(uint8_t(params.cycles_power | (salt ? 0x80 : 0) | 0x40));
  out.push_back(uint8_t(((salt ? salt - 1 : 0) << 4) | (iv - 1)));
  out.insert(out.end(), params.salt.begin(), params.salt.end());
  out.insert(out.end(), params.iv.begin(), params.iv.end());
  return out;
}

std::array<uint8_t, 32> derive_key(std::span<const uint8_t> password, const AesParams& params) {
  std::array<uint8_t, 32> key{};
  if (params.cycles_power == 0x3F) {
    size_t n = 0;
    for (uint8_t b : params.salt)
      if (n < 32) key[n++] = b;
    for (uint8_t b : password)
      if (n < 32) key[n++] = b;
    return key;
  }
  // The rounds hash salt, password and an 8-byte counter; batching many rounds into one update
  // keeps 2^19 rounds well under a second.
  size_t round_len = params.salt.size() + password.size() + 8;
  constexpr size_t kBatch = 1024;
  std::vector<uint8_t> buf(round_len * kBatch);
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
  uint64_t rounds = uint64_t{1} << params.cycles_power;
  for (uint64_t i = 0; i < rounds;) {
    size_t in_batch = static_cast<size_t>(std::min<uint64_t>(kBatch, rounds - i));
    uint8_t* p = buf.data();
    for (size_t k = 0; k < in_batch; k++, i++) {
      std::memcpy(p, params.salt.data(), params.salt.size());
      p += params.salt.size();
      if (!password.empty()) std::memcpy(p, password.data(), password.size());
      p += password.size();
      for (int b = 0; b < 8; b++) *p++ = uint8_t(i >> (8 * b));
    }
    EVP_DigestUpdate(sha, buf.data(), static_cast<size_t>(p - buf.data()));
  }
  unsigned len = 0;
  EVP_DigestFinal_ex(sha, key.data(), &len);
  EVP_MD_CTX_free(sha);
  return key;
}

namespace {

class AesDecryptReader : public ByteReader {
 public:
  AesDecryptReader(std::unique_ptr<ByteReader> in, const std::array<uint8_t, 32>& key,
                   const std::array<uint8_t, 16>& iv, uint64_t size)
      : in_(std::move(in)), left_(size), ctx_(EVP_CIPHER_CTX_new()), buf_(kChunk + 32) {
    EVP_DecryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
  }
  ~AesDecryptReader() override { EVP_CIPHER_CTX_free(ctx_); }

  Result<size_t> read(uint8_t* out, size_t n) override {
    if (left_ == 0 || n == 0) return size_t{0};
    if (pos_ == len_) {
      // Fill whole blocks, decrypt them in place of the plain buffer.
      size_t got = 0;
      while (got < kChunk) {
        auto r = in_->read(raw_.data() + got, kChunk - got);
        if (!r) return std::move(r).error();
        if (*r == 0) break;
        got += *r;
      }
      // Reads fill whole 64 KiB buffers until the end, so a partial block means a cut stream.
      if (got == 0 || got % 16 != 0) return Error::corrupt("加密数据不完整");
      int outl = 0;
      EVP_DecryptUpdate(ctx_, buf_.data(), &outl, raw_.data(), static_cast<int>(got));
      pos_ = 0;
      len_ = static_cast<size_t>(outl);
      if (len_ == 0) return Error::corrupt("加密数据不完整");
    }
    size_t take = std::min({n, len_ - pos_, static_cast<size_t>(std::min<uint64_t>(left_, SIZE_MAX))});
    std::memcpy(out, buf_.data() + pos_, take);
    pos_ += take;
    left_ -= take;
    return take;
  }

 private:
  std::unique_ptr<ByteReader> in_;
  uint64_t left_;
  EVP_CIPHER_CTX* ctx_;
  std::vector<uint8_t> buf_;
  std::vector<uint8_t> raw_ = std::vector<uint8_t>(kChunk);
  size_t pos_ = 0, len_ = 0;
};

}  // namespace

std::unique_ptr<ByteReader> aes_decrypt_reader(std::unique_ptr<ByteReader> in, const std::array<uint8_t, 32>& key,
                                               const std::array<uint8_t, 16>& iv, uint64_t size) {
  return std::make_unique<AesDecryptReader>(std::move(in), key, iv, size);
}

AesEncryptWriter::AesEncryptWriter(ByteWriter& out, const std::array<uint8_t, 32>& key,
                                   const std::array<uint8_t, 16>& iv)
    : out_(out), ctx_(EVP_CIPHER_CTX_new()) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
}

AesEncryptWriter::~AesEncryptWriter() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

Status AesEncryptWriter::write(const uint8_t* buf, size_t n) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  while (n > 0) {
    // Encrypt whole blocks only; the tail waits in pending_ for more data or finish().
    size_t take = std::min(n, kChunk);
    pending_.insert(pending_.end(), buf, buf + take);
    buf += take;
    n -= take;
    size_t whole = pending_.size() / 16 * 16;
    if (whole == 0) continue;
    scratch_.resize(whole + 16);
    int outl = 0;
    EVP_EncryptUpdate(ctx, scratch_.data(), &outl, pending_.data(), static_cast<int>(whole));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(whole));
    VX_TRY(out_.write(scratch_.data(), static_cast<size_t>(outl)));
    written_ += static_cast<uint64_t>(outl);
  }
  return {};
}

Status AesEncryptWriter::finish() {
  if (pending_.empty()) return {};
  pending_.resize(16, 0);
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  scratch_.resize(32);
  int outl = 0;
  EVP_EncryptUpdate(ctx, scratch_.data(), &outl, pending_.data(), 16);
  pending_.clear();
  VX_TRY(out_.write(scratch_.data(), static_cast<size_t>(outl)));
  written_ += static_cast<uint64_t>(outl);
  return {};
}

}  // namespace vellox::sevenz
