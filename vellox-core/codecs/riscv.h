// The RISC-V branch converter of 7z (method 0x0B) and xz: undoes the conversion of JAL targets
// and of AUIPC+second-instruction pairs from relative to absolute addresses. Debian's liblzma
// (5.4) predates it.
#pragma once

#include <cstdint>
#include <memory>

#include "util.h"

namespace vellox::codecs {

// Yields the input with every converted instruction restored; `start` is the stream's address
// (the filter's optional property).
std::unique_ptr<ByteReader> riscv_reader(std::unique_ptr<ByteReader> in, uint32_t start);

// Restores the instructions of buf[0..size) at address `pc` in place and returns how many bytes
// are final; the rest (fewer than 8) must be seen again with the bytes that follow them.
size_t riscv_decode(uint8_t* buf, size_t size, uint32_t pc);

}  // namespace vellox::codecs
