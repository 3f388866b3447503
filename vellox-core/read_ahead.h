// Reading ahead on a thread of its own: a decoder whose output the caller checks and writes (7z's
// solid folders) keeps decoding the next chunks meanwhile, so decoding and writing share the
// cores instead of taking turns on one.
#pragma once

#include <memory>

#include "util.h"

namespace vellox {

// Reads `source` up to a few 64 KiB chunks ahead of the caller. Bytes, failures and the end come
// out in the order the source gave them; dropping the reader stops and joins its thread.
std::unique_ptr<ByteReader> read_ahead(std::unique_ptr<ByteReader> source);

}  // namespace vellox
