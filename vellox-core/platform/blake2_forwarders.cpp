// The BLAKE2sp functions RAR 5 checksums use, forwarding to libb2 opened on first use (see
// lazy_library.h); libb2 brings the OpenMP runtime with it, which no other archive needs.
#include <blake2.h>

#include "platform/lazy_library.h"

namespace vellox {

LazyLibrary& blake2_library() {
  static LazyLibrary library("libb2.so.1", "libb2-1");
  return library;
}

}  // namespace vellox

#define VX_BLAKE2(Ret, name, params, args, failed) \
  VX_FORWARD(vellox::blake2_library(), Ret, name, params, args, failed)

extern "C" {

VX_BLAKE2(int, blake2sp_init, (blake2sp_state * S, size_t outlen), (S, outlen), -1)
VX_BLAKE2(int, blake2sp_update, (blake2sp_state * S, const uint8_t* in, size_t inlen), (S, in, inlen), -1)
VX_BLAKE2(int, blake2sp_final, (blake2sp_state * S, uint8_t* out, size_t outlen), (S, out, outlen), -1)

}  // extern "C"
