/*
 * Compresses written bytes with zlib in gzip framing and passes each piece of output on to the
 * wrapped writer. Callers use create, then any number of write calls, then finish to emit the
 * trailer; the destructor ends zlib only if create initialised it.
 */
#include "formats/tar/gzip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace vellox::tar {

struct GzipWriter::Stream {
  z_stream z{};
  bool open = false;
};

GzipWriter::GzipWriter(ByteWriter& out) : out_(out), z_(std::make_unique<Stream>()), buf_(4 * kChunk) {}

GzipWriter::~GzipWriter() {
  if (z_->open) deflateEnd(&z_->z);
}

Result<std::unique_ptr<GzipWriter>> GzipWriter::create(ByteWriter& out, int level) {
  std::unique_ptr<GzipWriter> w(new GzipWriter(out));
  // Window bits 15 + 16 selects zlib's gzip wrapper, whose header has no name and time 0.
  if (deflateInit2(&w->z_->z, std::clamp(level, 0, 9), Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Error::limit("zlib: cannot allocate memory");
  w->z_->open = true;
  return w;
}

Status GzipWriter::deflate_some(const uint8_t* buf, size_t n, int flush) {
  z_stream& z = z_->z;
  z.next_in = const_cast<uint8_t*>(buf);
  z.avail_in = static_cast<uInt>(n);
  for (;;) {
    z.next_out = buf_.data();
    z.avail_out = static_cast<uInt>(buf_.size());
    int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return Error::io(IoError{0, "zlib: deflate failed"});
    size_t produced = buf_.size() - z.avail_out;
    if (produced > 0) VX_TRY(out_.write(buf_.data(), produced));
    // Under Z_FINISH the loop runs until zlib reports stream end; otherwise it stops only once
    // input is used up and output space was left over, since a full buffer may hide pending
    // output.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
  }
}

Status GzipWriter::write(const uint8_t* buf, size_t n) {
  while (n > 0) {
    // avail_in is a uInt, so larger inputs go in slices.
    size_t part = std::min<size_t>(n, UINT_MAX);
    VX_TRY(deflate_some(buf, part, Z_NO_FLUSH));
    buf += part;
    n -= part;
  }
  return {};
}

Status GzipWriter::finish() { return deflate_some(nullptr, 0, Z_FINISH); }

}  // namespace vellox::tar
