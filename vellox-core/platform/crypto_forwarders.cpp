// The libcrypto functions the engine calls, each forwarding to the library opened on first use (see
// lazy_library.h). The declarations come from OpenSSL's own headers, so a forwarder whose signature
// drifts from the real one does not compile.
#define OPENSSL_SUPPRESS_DEPRECATED  // HMAC_CTX is one of the functions forwarded
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslv.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

#include "platform/lazy_library.h"

namespace vellox {

// This is built once, on the first call. The file name carries the OpenSSL major version of the
// headers compiled against, so the library opened matches the declarations. With major N the file
// is libcrypto.so.N, and errors name the package libsslN.
LazyLibrary& crypto_library() {
  static LazyLibrary library("libcrypto.so." VX_STRINGIFY(OPENSSL_VERSION_MAJOR),
                                 "libssl" VX_STRINGIFY(OPENSSL_VERSION_MAJOR));
  return library;
}

}  // namespace vellox

// Each definition below takes an OpenSSL function's own name and signature, so callers link
// against the forwarder. The last argument is what the call answers when the library is missing.
#define VX_CRYPTO(Ret, name, params, args, failed) VX_FORWARD(vellox::crypto_library(), Ret, name, params, args, failed)

extern "C" {

// CRYPTO_memcmp answers 1, meaning "different", without the library, so a comparison of checksums
// or MACs can never pass. The other three answer 0 or nullptr, which are their own failure values.
VX_CRYPTO(int, CRYPTO_memcmp, (const void* a, const void* b, size_t len), (a, b, len), 1)
VX_CRYPTO(int, RAND_bytes, (unsigned char* buf, int num), (buf, num), 0)
VX_CRYPTO(unsigned char*, SHA256, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md), nullptr)
VX_CRYPTO(int, PKCS5_PBKDF2_HMAC_SHA1,
           (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter, int keylen,
            unsigned char* out),
           (pass, passlen, salt, saltlen, iter, keylen, out), 0)

// Wiping a secret must happen even without the library.
void OPENSSL_cleanse(void* ptr, size_t len) {
  using Fn = void (*)(void*, size_t);
  // The function is looked up once like the other forwarders, but by hand, because a fallback has
  // to run here rather than a failure value.
  static const Fn fn = reinterpret_cast<Fn>(vellox::crypto_library().symbol("OPENSSL_cleanse"));
  // Without the library the wipe still happens through explicit_bzero, a write the compiler may
  // not drop. No refusal is counted, so wiping alone never makes an operation report the library
  // as missing.
  if (fn)
    fn(ptr, len);
  else
    explicit_bzero(ptr, len);
}

// Without the library, contexts come back as nullptr and freeing one does nothing, so cleanup of a
// context that was never made runs unchanged. Init, update, final and copy answer 0, OpenSSL's
// failure value, and the cipher and digest getters answer nullptr. The two OSSL_PARAM builders
// have no failure value of their own and answer a value-initialised parameter.
VX_CRYPTO(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), (), nullptr)
VX_CRYPTO(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c), (void)0)
VX_CRYPTO(int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX * c, int pad), (c, pad), 0)
VX_CRYPTO(int, EVP_DecryptInit_ex,
           (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
            const unsigned char* iv),
           (ctx, cipher, impl, key, iv), 0)
VX_CRYPTO(int, EVP_DecryptUpdate,
           (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
           (ctx, out, outl, in, inl), 0)
VX_CRYPTO(int, EVP_EncryptInit_ex,
           (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
            const unsigned char* iv),
           (ctx, cipher, impl, key, iv), 0)
VX_CRYPTO(int, EVP_EncryptUpdate,
           (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
           (ctx, out, outl, in, inl), 0)
VX_CRYPTO(const EVP_CIPHER*, EVP_aes_128_cbc, (void), (), nullptr)
VX_CRYPTO(const EVP_CIPHER*, EVP_aes_256_cbc, (void), (), nullptr)
VX_CRYPTO(const EVP_CIPHER*, EVP_aes_128_ecb, (void), (), nullptr)
VX_CRYPTO(const EVP_CIPHER*, EVP_aes_192_ecb, (void), (), nullptr)
VX_CRYPTO(const EVP_CIPHER*, EVP_aes_256_ecb, (void), (), nullptr)

VX_CRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, (void), (), nullptr)
VX_CRYPTO(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx), (void)0)
VX_CRYPTO(int, EVP_MD_CTX_copy_ex, (EVP_MD_CTX * out, const EVP_MD_CTX* in), (out, in), 0)
VX_CRYPTO(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl), 0)
VX_CRYPTO(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt), 0)
VX_CRYPTO(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), (ctx, md, s), 0)
VX_CRYPTO(const EVP_MD*, EVP_sha1, (void), (), nullptr)
VX_CRYPTO(const EVP_MD*, EVP_sha256, (void), (), nullptr)

VX_CRYPTO(EVP_MAC*, EVP_MAC_fetch, (OSSL_LIB_CTX * libctx, const char* algorithm, const char* properties),
           (libctx, algorithm, properties), nullptr)
VX_CRYPTO(void, EVP_MAC_free, (EVP_MAC * mac), (mac), (void)0)
VX_CRYPTO(EVP_MAC_CTX*, EVP_MAC_CTX_new, (EVP_MAC * mac), (mac), nullptr)
VX_CRYPTO(void, EVP_MAC_CTX_free, (EVP_MAC_CTX * ctx), (ctx), (void)0)
VX_CRYPTO(int, EVP_MAC_init, (EVP_MAC_CTX * ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
           (ctx, key, keylen, params), 0)
VX_CRYPTO(int, EVP_MAC_update, (EVP_MAC_CTX * ctx, const unsigned char* data, size_t datalen), (ctx, data, datalen), 0)
VX_CRYPTO(int, EVP_MAC_final, (EVP_MAC_CTX * ctx, unsigned char* out, size_t* outl, size_t outsize),
           (ctx, out, outl, outsize), 0)
VX_CRYPTO(OSSL_PARAM, OSSL_PARAM_construct_utf8_string, (const char* key, char* buf, size_t bsize),
           (key, buf, bsize), OSSL_PARAM{})
VX_CRYPTO(OSSL_PARAM, OSSL_PARAM_construct_end, (void), (), OSSL_PARAM{})

VX_CRYPTO(unsigned char*, HMAC,
           (const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
            unsigned char* md, unsigned int* md_len),
           (evp_md, key, key_len, data, data_len, md, md_len), nullptr)
VX_CRYPTO(HMAC_CTX*, HMAC_CTX_new, (void), (), nullptr)
VX_CRYPTO(void, HMAC_CTX_free, (HMAC_CTX * ctx), (ctx), (void)0)
VX_CRYPTO(int, HMAC_CTX_copy, (HMAC_CTX * dctx, HMAC_CTX* sctx), (dctx, sctx), 0)
VX_CRYPTO(int, HMAC_Init_ex, (HMAC_CTX * ctx, const void* key, int len, const EVP_MD* md, ENGINE* impl),
           (ctx, key, len, md, impl), 0)
VX_CRYPTO(int, HMAC_Update, (HMAC_CTX * ctx, const unsigned char* data, size_t len), (ctx, data, len), 0)
VX_CRYPTO(int, HMAC_Final, (HMAC_CTX * ctx, unsigned char* md, unsigned int* len), (ctx, md, len), 0)

}  // extern "C"
