// Zstandard files: every frame of the file (skippable frames are passed over), through libzstd.
#pragma once

#include <memory>

#include "util.h"

namespace vellox::codecs {

// Frames whose window exceeds 2^30 bytes (1 GiB) are refused with a limit error, so a hostile
// frame header cannot make us reserve gigabytes; `zstd -19` uses 8 MiB, `--long` 128 MiB.
constexpr int kZstdWindowLogMax = 30;

// Decodes every Zstandard frame that `compressed` delivers, in order, as one stream. Damaged or
// truncated data is a corrupt error with libzstd's message. `compressed` must outlive the
// returned reader.
std::unique_ptr<ByteReader> zstd_reader(ByteReader& compressed);

}  // namespace vellox::codecs
