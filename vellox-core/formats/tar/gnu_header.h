// GNU tar header blocks for the archives we write: one 512-byte header per item, preceded by a
// "././@LongLink" record when the stored name does not fit the 100-byte name field.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vellox::tar {

constexpr size_t kBlock = 512;
using Block = std::array<uint8_t, kBlock>;

constexpr char kTypeRegular = '0';
constexpr char kTypeDirectory = '5';
constexpr char kTypeSymlink = '2';
constexpr char kTypeLongName = 'L';
constexpr char kTypeLongLink = 'K';

// One GNU header: `name` and `link` (each at most 100 bytes, no terminating NUL needed at 100),
// owner and group zero and unnamed; numbers too large for octal use GNU's base-256 form.
Block gnu_header(std::string_view name, char type, uint32_t mode, uint64_t size, int64_t mtime,
                 std::string_view link = {});

// The blocks that introduce an item stored under the raw name bytes `name` (and, for a link, its
// target `link`): for a name or target of 100 bytes or more, a long-name or long-link record
// (its header, the bytes, one NUL, zero padding) and then the item's header carrying the first
// 100 bytes; otherwise just the item's header.
std::vector<uint8_t> item_blocks(std::string_view name, char type, uint32_t mode, uint64_t size, int64_t mtime,
                                 std::string_view link = {});

// Zero bytes that pad `size` bytes of data up to a whole block.
inline size_t padding_for(uint64_t size) { return static_cast<size_t>((kBlock - size % kBlock) % kBlock); }

}  // namespace vellox::tar
