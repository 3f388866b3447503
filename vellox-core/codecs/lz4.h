// LZ4 frames (the LZ4 frame format, skippable frames passed over) through liblz4, as 7-Zip
// builds with extra codecs and py7zr write them into 7z archives.
#pragma once

#include <memory>

#include "util.h"

namespace vellox::codecs {

// Decodes every frame `compressed` delivers, in order, as one stream. Damaged or truncated data
// is a corrupt error. `compressed` must outlive the returned reader.
std::unique_ptr<ByteReader> lz4_reader(std::unique_ptr<ByteReader> compressed);

}  // namespace vellox::codecs
