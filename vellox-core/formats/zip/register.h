// Decompressors by ZIP method number. Each takes the entry's compressed (already decrypted) bytes,
// the recorded uncompressed size and the general-purpose flags (Implode keeps its options there),
// and returns the stream of uncompressed bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util.h"

namespace vellox::zip {

using Decompressor = std::unique_ptr<ByteReader> (*)(std::unique_ptr<ByteReader> compressed, uint64_t uncompressed_size,
                                                     uint16_t flags);

// The decompressor for a method, or nullptr when the method is not supported.
Decompressor decompressor(uint16_t method);

// A short name for messages and listings: "Deflate", "PPMd", or the number of a method without a name.
std::string method_name(uint16_t method);

}  // namespace vellox::zip
