// BCJ2: 7z's x86 branch converter with four inputs (main bytes, CALL targets, JMP targets and a
// range-coded stream of "was this converted" bits). Decoding only; writers use BCJ via liblzma.
#pragma once

#include <cstdint>
#include <memory>

#include "util.h"

namespace vellox::codecs {

// Yields `size` bytes; a cut or inconsistent input is a corrupt error.
std::unique_ptr<ByteReader> bcj2_reader(std::unique_ptr<ByteReader> main, std::unique_ptr<ByteReader> call,
                                        std::unique_ptr<ByteReader> jump, std::unique_ptr<ByteReader> rc,
                                        uint64_t size);

}  // namespace vellox::codecs
