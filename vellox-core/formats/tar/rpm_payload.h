// An RPM package is a lead, a signature header, a header, then its files as one cpio archive in
// the compression rpmbuild chose. We read past the headers and decompress the payload with our
// own decoders, so the cpio archive passes through the same checks as a .cpio file does.
#pragma once

#include <memory>

#include "util.h"

namespace vellox::tar {

// The package's cpio payload, decompressed as its first bytes show (gzip, bzip2, xz, zstd,
// LZMA-alone, or none). A package whose lead or headers are cut or damaged is corrupt.
Result<std::unique_ptr<ByteReader>> rpm_payload(std::unique_ptr<ByteReader> package);

}  // namespace vellox::tar
