// The streams liblzma reads: xz files (every stream of the file, and stream padding), lzip files
// (every member) and LZMA-alone (.lzma) files.
#pragma once

#include <cstdint>
#include <memory>

#include "util.h"

namespace vellox::codecs {

// The decoder refuses streams that need more memory than this (a limit error). xz -9 needs
// 65 MiB; only hand-tuned dictionaries come near the limit. lzip dictionaries stop at 512 MiB.
constexpr uint64_t kXzMemoryLimit = uint64_t{1} << 30;

// An LZMA-alone header may claim any dictionary up to 4 GiB; as in 7z archives, what it claims
// is first cut to the size it declares, and beyond this it is refused (a limit error).
constexpr uint64_t kLzmaAloneDictionaryCap = uint64_t{2} << 30;
constexpr size_t kLzmaAloneHeaderSize = 13;

// Decodes every xz stream that `compressed` delivers, in order, as one stream. Damaged or
// truncated data is a corrupt error whose text is liblzma's diagnosis; a stream beyond
// kXzMemoryLimit is a limit error. `compressed` must outlive the returned reader.
std::unique_ptr<ByteReader> xz_reader(std::unique_ptr<ByteReader> compressed);
// The same for the members of an lzip file.
std::unique_ptr<ByteReader> lzip_reader(std::unique_ptr<ByteReader> compressed);
// The same for an LZMA-alone file, with its dictionary capped as above.
std::unique_ptr<ByteReader> lzma_alone_reader(std::unique_ptr<ByteReader> compressed);

// Whether a file's first 13 bytes read as the header xz and lzma write: valid properties, a
// dictionary of 2^n or 2^n + 2^(n-1) bytes, a size that is unknown or below 256 GiB. The format
// has no magic number; this is the test that tells it from other data.
bool looks_like_lzma_alone(const uint8_t head[kLzmaAloneHeaderSize]);

}  // namespace vellox::codecs
