// Decoders for PKWARE's early ZIP methods, found in archives from DOS and early Windows:
// Shrink (1, LZW with partial clearing), Reduce (2 to 5, follower sets and short copies) and
// Implode (6, Shannon-Fano coded copies). Each stops at the entry's recorded size; damaged or
// short data is a corrupt error. `compressed` must outlive the returned reader.
#pragma once

#include <cstdint>
#include <memory>

#include "util.h"

namespace vellox::codecs {

std::unique_ptr<ByteReader> unshrink_reader(std::unique_ptr<ByteReader> compressed, uint64_t size);
// factor: 1 to 4 (methods 2 to 5).
std::unique_ptr<ByteReader> unreduce_reader(std::unique_ptr<ByteReader> compressed, uint64_t size, int factor);
// flags: the entry's general-purpose flags (bit 1: 8 KiB window, bit 2: literals are coded).
std::unique_ptr<ByteReader> explode_reader(std::unique_ptr<ByteReader> compressed, uint64_t size, uint16_t flags);

}  // namespace vellox::codecs
