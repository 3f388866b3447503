// bzip2 files: every stream of the file (pbzip2 and `cat a.bz2 b.bz2` write several), through libbz2.
#pragma once

#include <memory>

#include "util.h"

namespace vellox::codecs {

// Decodes every bzip2 stream that `compressed` delivers, in order, as one stream. Damaged or
// truncated data is a corrupt error. `compressed` must outlive the returned reader.
std::unique_ptr<ByteReader> bzip2_reader(std::unique_ptr<ByteReader> compressed);

}  // namespace vellox::codecs
