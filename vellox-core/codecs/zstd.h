// Zstandard files: every frame of the file (skippable frames are passed over), through libzstd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "util.h"

namespace vellox::codecs {

// Frames whose window exceeds 2^30 bytes (1 GiB) are refused with a limit error, so a hostile
// frame header cannot make us reserve gigabytes; `zstd -19` uses 8 MiB, `--long` 128 MiB.
constexpr int kZstdWindowLogMax = 30;

// What a decoder of the stream starting with `head` holds for its window: the first frame's window
// (no more than its content), or the most it may hold (2^kZstdWindowLogMax) when the header does
// not tell.
uint64_t zstd_window_of(const uint8_t* head, size_t n);

// Decodes every Zstandard frame that `compressed` delivers, in order, as one stream. Damaged or
// truncated data is a corrupt error with libzstd's message. `compressed` must outlive the
// returned reader.
std::unique_ptr<ByteReader> zstd_reader(std::unique_ptr<ByteReader> compressed);

}  // namespace vellox::codecs
