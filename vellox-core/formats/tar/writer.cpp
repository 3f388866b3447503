/*
 * Writes tar members into the `out_` sink. header() encodes the name and any link target in the
 * given charset and emits the blocks built by item_blocks. data() then streams exactly the
 * promised size and pads it to a block boundary. end() closes the archive with two zero blocks.
 * Callers need the order header, data (for members with content), then end once. Failures from
 * header and data go through map_io, while end returns the sink's status unchanged.
 */
#include "formats/tar/writer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "text/charset.h"
#include "formats/tar/gnu_header.h"
#include "formats/tar/prepared.h"

namespace vellox::tar {

namespace {

// Cancellation stays `cancelled`; xz damage stays corrupt; every other failure is `io`.
Error map_io(Error e) {
  if (e.kind() == Error::Kind::cancelled) return e;
  if (e.kind() == Error::Kind::io || is_xz_failure(e)) return e;
  return Error::io(IoError{EIO, e.text()});
}

}  // namespace

Status TarWriter::header(std::string_view name, Charset charset, char type, uint32_t mode, uint64_t size,
                         int64_t mtime, std::string_view link) {
  std::string bytes = encode_name(name, charset);
  // An empty `link` stays empty rather than being encoded, so members that are not links carry no
  // link bytes.
  std::string link_bytes = link.empty() ? std::string() : encode_name(link, charset);
  std::vector<uint8_t> blocks = item_blocks(bytes, type, mode, size, mtime, link_bytes);
  auto written = out_.write(blocks.data(), blocks.size());
  if (!written) return map_io(std::move(written).error());
  return {};
}

Status TarWriter::data(ByteReader& in, uint64_t size, const std::filesystem::path& source) {
  // Not zeroed, and no larger than the file: creation of many tiny files calls this once a file.
  const size_t room = static_cast<size_t>(std::min<uint64_t>(size, kChunk));
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(room);
  for (uint64_t left = size; left > 0;) {
    // Each read asks for at most `left`, so a file that has grown yields only its first `size`
    // bytes.
    auto got = in.read(buf.get(), static_cast<size_t>(std::min<uint64_t>(left, room)));
    if (!got) return map_io(std::move(got).error());
    // A zero-byte read while `left` is still positive means the file ended before the size the
    // header already wrote.
    if (*got == 0) return Error::io(IoError{EIO, path_text(source) + "：文件在压缩过程中变小了"});
    auto written = out_.write(buf.get(), *got);
    if (!written) return map_io(std::move(written).error());
    left -= *got;
  }
  static const uint8_t zeros[kBlock] = {};
  // `zeros` is a single block, so this write relies on padding_for(size) being smaller than one
  // block.
  auto padded = out_.write(zeros, padding_for(size));
  if (!padded) return map_io(std::move(padded).error());
  return {};
}

Status TarWriter::end() {
  static const uint8_t end_blocks[2 * kBlock] = {};
  return out_.write(end_blocks, sizeof end_blocks);
}

}  // namespace vellox::tar
