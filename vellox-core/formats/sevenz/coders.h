// Turns a folder's coder graph into one stream of its unpacked data: each coder becomes a
// ByteReader over the readers of its inputs, pack streams being sections of the archive file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "formats/sevenz/errors.h"
#include "formats/sevenz/headers.h"
#include "util.h"

namespace vellox::sevenz {

struct DecodeContext {
  const RandomAccessFile& file;
  // Absolute offset of each pack stream of the StreamsInfo, and its size.
  const std::vector<uint64_t>& pack_offsets;
  const std::vector<uint64_t>& pack_sizes;
  const std::optional<std::vector<uint8_t>>& password;  // UTF-16LE; nullopt when none was given
  uint64_t memory_cap;
};

// The folder's main output, exactly unpack_size() bytes long (a short stream is an error).
ReadResult<std::unique_ptr<ByteReader>> open_folder(const Folder& folder, const DecodeContext& ctx);

}  // namespace vellox::sevenz
