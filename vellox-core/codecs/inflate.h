// Raw Deflate decoding (RFC 1951, no zlib or gzip framing) through ISA-L.
#pragma once

#include <memory>

#include "util.h"

namespace vellox::codecs {

// Decodes the Deflate stream that `compressed` delivers, up to and including its final block.
// Bytes after the final block are left unread by the caller's accounting but may have been
// pulled from `compressed` (it reads 64 KiB chunks); give it a source bounded to the stream.
// read() returns 0 at the end of the final block; damaged data, or a source that ends before
// the final block, is a corrupt error. `compressed` must outlive the returned reader.
std::unique_ptr<ByteReader> inflate_reader(std::unique_ptr<ByteReader> compressed);

}  // namespace vellox::codecs
