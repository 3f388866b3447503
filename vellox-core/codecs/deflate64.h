// Deflate64 ("enhanced deflate"): Deflate with a 64 KiB window, a 16-bit extra length for code
// 285 and two more distance codes. No packaged library decodes it, and only old archivers write
// it, so this small decoder favours plainness over speed.
#pragma once

#include <memory>

#include "util.h"

namespace vellox::codecs {

// Yields `size` bytes decoded from `in`; damaged data is a corrupt error.
std::unique_ptr<ByteReader> deflate64_reader(std::unique_ptr<ByteReader> in, uint64_t size);

}  // namespace vellox::codecs
