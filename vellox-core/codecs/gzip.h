// gzip files (RFC 1952): every member of the file, decoded in order as one stream.
#pragma once

#include <memory>

#include "util.h"

namespace vellox::codecs {

// Decodes every member of the gzip file `compressed` delivers (what `cat a.gz b.gz`, pigz and
// many log rotators produce). Each member's header is checked (magic, method, reserved flags,
// header CRC when present) and its CRC-32 and length trailer are verified. Bytes after a member
// that do not start another member are ignored, as gzip itself does. Damaged or truncated data
// is a corrupt error. `compressed` must outlive the returned reader.
std::unique_ptr<ByteReader> gzip_reader(std::unique_ptr<ByteReader> compressed);

}  // namespace vellox::codecs
