// LZMA2 data whose dictionary is reset along the way decodes in independent blocks on every core.
// 7-Zip's multi-threaded writer resets it every few dictionary sizes and ours at every block of a
// large file, so most big LZMA2 folders have such blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "util.h"

namespace vellox::sevenz {

// A stretch of an LZMA2 stream that starts with a dictionary reset and its own properties.
struct Lzma2Block {
  uint64_t offset = 0;    // in the archive file
  uint64_t packed = 0;    // its chunks, headers included
  uint64_t unpacked = 0;
};

// The blocks of the LZMA2 stream stored at [offset, offset + packed) that is to give `unpacked`
// bytes. Empty when there are fewer than two, when a block is too large to hold in memory, or
// when the chunk headers do not add up: the serial decoder then speaks for any damage.
std::vector<Lzma2Block> lzma2_blocks(const RandomAccessFile& file, uint64_t offset, uint64_t packed,
                                     uint64_t unpacked);

// Decodes from `rest` (the failed block and everything after it) one block after another, as the
// serial path does, so damage is reported exactly as it would be without the workers.
using SerialLzma2 = std::function<Result<std::unique_ptr<ByteReader>>(const Lzma2Block& rest)>;

// The stream's bytes, blocks decoded on a worker pool a few blocks ahead of the reader.
std::unique_ptr<ByteReader> parallel_lzma2_reader(const RandomAccessFile& file, std::vector<Lzma2Block> blocks,
                                                  uint32_t dict_size, SerialLzma2 serial);

}  // namespace vellox::sevenz
