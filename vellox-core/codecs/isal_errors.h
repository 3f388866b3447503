// Texts for ISA-L's inflate return codes, shared by the Deflate and gzip readers.
#pragma once

#include <isa-l/igzip_lib.h>

namespace vellox::codecs {

inline const char* isal_inflate_message(int rc) {
  switch (rc) {
    case ISAL_INVALID_BLOCK: return "invalid Deflate block";
    case ISAL_INVALID_SYMBOL: return "invalid Deflate symbol";
    case ISAL_INVALID_LOOKBACK: return "invalid Deflate distance";
    case ISAL_INVALID_WRAPPER: return "invalid gzip header";
    case ISAL_UNSUPPORTED_METHOD: return "unsupported compression method";
    case ISAL_INCORRECT_CHECKSUM: return "gzip CRC-32 or length mismatch";
    case ISAL_NEED_DICT: return "Deflate data needs a preset dictionary";
    default: return "Deflate data is damaged";
  }
}

}  // namespace vellox::codecs
