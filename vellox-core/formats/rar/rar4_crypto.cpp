/*
 * Derives RAR 3 AES keys from a password and optional salt, caches them per salt, and decrypts
 * AES-128-CBC data either in place or through a reader that turns reads of any size into
 * whole-block decryption. derive_rar3_key feeds the UTF-16LE password plus salt into one running
 * SHA-1 over 2^18 rounds, and Rar3KeyCache calls it once per distinct salt. Rar3Cipher holds one
 * CBC context, so successive decrypt calls chain across blocks. Rar3DecryptingReader owns such a
 * cipher and keeps leftover cipher and plain bytes between reads.
 */
#include "formats/rar/rar4_crypto.h"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace vellox::rar {

namespace {

// The password as RAR hashes it: UTF-16 little-endian, at most 127 code units.
std::vector<uint8_t> utf16le(const std::string& s) {
  std::vector<uint8_t> out;
  size_t i = 0;
  auto unit = [&](uint32_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  // Each pass reads one UTF-8 sequence, and the loop stops once at least 127 code units have been
  // produced.
  while (i < s.size() && out.size() < 127 * 2) {
    uint8_t c = uint8_t(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      len = 4;
    } else {
      cp = 0xFFFD;
      len = 1;
    }
    // A lead byte whose sequence runs past the end gives U+FFFD and consumes the rest of the
    // string; continuation bytes add only their low six bits, e.g. C3 A9 gives (3<<6)|0x29 = 0xE9.
    if (len > 1) {
      if (i + len > s.size()) {
        cp = 0xFFFD;
        len = s.size() - i;
      } else {
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
      }
    }
    i += len;
    // Code points above the BMP become a surrogate pair: U+1F600 leaves 0xF600, so the high unit
    // is 0xD800+0x3D = 0xD83D and the low unit is 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

}  // namespace

Rar3Key derive_rar3_key(const std::string& password, const std::optional<std::array<uint8_t, 8>>& salt) {
  std::vector<uint8_t> seed = utf16le(password);
  if (salt) seed.insert(seed.end(), salt->begin(), salt->end());
  constexpr uint32_t kRounds = 1u << 18;
  Rar3Key k;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD_CTX* probe = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  // Each round hashes the seed plus a 3-byte little-endian round counter into the same SHA-1
  // context, so the final digest covers all 2^18 rounds.
  std::vector<uint8_t> round(seed.size() + 3);
  std::memcpy(round.data(), seed.data(), seed.size());
  uint8_t digest[20];
  unsigned dlen = 0;
  for (uint32_t i = 0; i < kRounds; ++i) {
    round[seed.size()] = uint8_t(i);
    round[seed.size() + 1] = uint8_t(i >> 8);
    round[seed.size() + 2] = uint8_t(i >> 16);
    EVP_DigestUpdate(ctx, round.data(), round.size());
    // Sixteen times along the way, the last byte of the running digest becomes an IV byte.
    if (i % (kRounds / 16) == 0) {
      // A copy of the context is finalised so the main hash can continue; this happens at i = 0,
      // 16384, 32768 and so on, filling iv[0..15], e.g. i = 32768 sets iv[2].
      EVP_MD_CTX_copy_ex(probe, ctx);
      EVP_DigestFinal_ex(probe, digest, &dlen);
      k.iv[i / (kRounds / 16)] = digest[19];
    }
  }
  EVP_DigestFinal_ex(ctx, digest, &dlen);
  EVP_MD_CTX_free(probe);
  EVP_MD_CTX_free(ctx);
  // The key is the first four digest words, each taken in little-endian byte order.
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) k.key[w * 4 + b] = digest[w * 4 + 3 - b];
  return k;
}

const Rar3Key& Rar3KeyCache::get(const std::optional<std::array<uint8_t, 8>>& salt) {
  auto it = keys_.find(salt);
  if (it != keys_.end()) return it->second;
  return keys_.emplace(salt, derive_rar3_key(password_, salt)).first->second;
}

Rar3Cipher::Rar3Cipher(const Rar3Key& key) {
  auto* c = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key.key.data(), key.iv.data());
  // Padding is off because only whole blocks are decrypted; the CBC chaining state stays in the
  // context, so later decrypt calls continue from the previous block.
  EVP_CIPHER_CTX_set_padding(c, 0);
  ctx_ = c;
}

Rar3Cipher::~Rar3Cipher() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

bool Rar3Cipher::decrypt(const uint8_t* in, uint8_t* out, size_t n) {
  auto* c = static_cast<EVP_CIPHER_CTX*>(ctx_);
  while (n > 0) {
    // EVP takes an int length, so large buffers go through in 1 MiB pieces, and any output count
    // other than the input count counts as failure.
    int chunk = int(std::min<size_t>(n, 1 << 20));
    int got = 0;
    if (EVP_DecryptUpdate(c, out, &got, in, chunk) != 1 || got != chunk) return false;
    in += chunk;
    out += chunk;
    n -= size_t(chunk);
  }
  return true;
}

Result<size_t> Rar3DecryptingReader::read(uint8_t* buf, size_t n) {
  if (n == 0) return size_t(0);
  // Plain bytes left over from an earlier sub-block read are handed out first, even if that is
  // fewer than asked.
  if (pending_pos_ < pending_len_) {
    size_t k = std::min(n, pending_len_ - pending_pos_);
    std::memcpy(buf, pending_ + pending_pos_, k);
    pending_pos_ += k;
    return k;
  }
  if (n < 16) {
    // Decrypt one block aside and hand out part of it.
    while (partial_len_ < 16) {
      auto r = inner_.read(partial_ + partial_len_, 16 - partial_len_);
      if (!r.ok()) return std::move(r).error();
      if (*r == 0) return size_t(0);  // a trailing partial block cannot be decrypted
      partial_len_ += *r;
    }
    if (!cipher_.decrypt(partial_, pending_, 16)) return Error::corrupt("AES 解密失败");
    partial_len_ = 0;
    pending_len_ = 16;
    pending_pos_ = 0;
    // The recursive call is served by the pending-bytes branch above.
    return read(buf, n);
  }
  // Read straight into the caller's buffer, whole blocks only.
  std::memcpy(buf, partial_, partial_len_);
  size_t have = partial_len_;
  partial_len_ = 0;
  size_t want = n & ~size_t(15);
  // Reading stops once one block is available, so the call may return fewer than want bytes;
  // anything past the last whole block is kept in partial_ for the next call.
  while (have < 16) {
    auto r = inner_.read(buf + have, want - have);
    if (!r.ok()) return std::move(r).error();
    // End of input before a whole block returns 0, and the bytes gathered so far are not
    // decrypted.
    if (*r == 0) return size_t(0);
    have += *r;
  }
  size_t whole = have & ~size_t(15);
  partial_len_ = have - whole;
  std::memcpy(partial_, buf + whole, partial_len_);
  if (!cipher_.decrypt(buf, buf, whole)) return Error::corrupt("AES 解密失败");
  return whole;
}

}  // namespace vellox::rar
