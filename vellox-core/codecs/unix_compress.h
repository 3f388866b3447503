// Unix compress (.Z) files: LZW with 9- to 16-bit codes, the format of compress(1) and ncompress.
// No Debian library decodes it as a stream of its own.
#pragma once

#include <memory>

#include "util.h"

namespace vellox::codecs {

// Decodes the .Z file that `compressed` delivers, header included. A bad header or an impossible
// code is a corrupt error. `compressed` must outlive the returned reader.
std::unique_ptr<ByteReader> unix_compress_reader(std::unique_ptr<ByteReader> compressed);

}  // namespace vellox::codecs
