// xz files: every stream of the file (and stream padding), through liblzma.
#pragma once

#include <cstdint>
#include <memory>

#include "util.h"

namespace vellox::codecs {

// The decoder refuses streams that need more memory than this (a limit error). xz -9 needs
// 65 MiB; only hand-tuned dictionaries come near the limit.
constexpr uint64_t kXzMemoryLimit = uint64_t{1} << 30;

// Decodes every xz stream that `compressed` delivers, in order, as one stream. Damaged or
// truncated data is a corrupt error whose text is liblzma's diagnosis; a stream beyond
// kXzMemoryLimit is a limit error. `compressed` must outlive the returned reader.
std::unique_ptr<ByteReader> xz_reader(ByteReader& compressed);

}  // namespace vellox::codecs
