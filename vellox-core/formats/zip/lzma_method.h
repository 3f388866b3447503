// ZIP method 14: LZMA behind the short ZIP LZMA header (version, properties size, properties).
#pragma once

#include <memory>

#include "util.h"

namespace vellox::zip {

// Decodes exactly `uncompressed_size` bytes (or up to an end marker) through liblzma's raw decoder.
std::unique_ptr<ByteReader> lzma_reader(std::unique_ptr<ByteReader> compressed, uint64_t uncompressed_size);

}  // namespace vellox::zip
