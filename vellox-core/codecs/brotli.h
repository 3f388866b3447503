// Brotli streams through libbrotli, as 7-Zip builds with extra codecs and py7zr write them into
// 7z archives: either one plain stream, or a run of streams each behind a 16-byte header of the
// multithreaded writers (skippable-frame magic 0x184D2A50, header length, compressed length,
// "BR", a size hint).
#pragma once

#include <memory>

#include "util.h"

namespace vellox::codecs {

// Decodes every stream `compressed` delivers, in order, as one stream. Damaged or truncated data
// is a corrupt error. `compressed` must outlive the returned reader.
std::unique_ptr<ByteReader> brotli_reader(std::unique_ptr<ByteReader> compressed);

}  // namespace vellox::codecs
