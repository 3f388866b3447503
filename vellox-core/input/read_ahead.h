// Reading ahead on a thread of its own: a decoder whose output the caller checks and writes (7z's
// solid folders) keeps decoding the next chunks meanwhile, so decoding and writing share the
// cores instead of taking turns on one.
#pragma once

#include <cstdint>
#include <memory>

#include "util.h"

namespace vellox {

// Streams smaller than this are done before a thread of their own would pay for itself.
constexpr uint64_t kReadAheadWorthFrom = uint64_t{1} << 20;

// Reads `source` up to a few 64 KiB chunks ahead of the caller. Bytes, failures and the end come
// out in the order the source gave them; dropping the reader stops and joins its thread.
std::unique_ptr<ByteReader> read_ahead(std::unique_ptr<ByteReader> source);

}  // namespace vellox
