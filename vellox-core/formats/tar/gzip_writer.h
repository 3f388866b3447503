// A gzip stream (RFC 1952) written through zlib: no stored file name, time field 0.
#pragma once

#include <memory>
#include <vector>

#include "util.h"

namespace vellox::tar {

class GzipWriter : public ByteWriter {
 public:
  // `level` 0 (stored blocks inside gzip framing) to 9; `out` must outlive the writer.
  static Result<std::unique_ptr<GzipWriter>> create(ByteWriter& out, int level);
  ~GzipWriter() override;
  Status write(const uint8_t* buf, size_t n) override;
  // Flushes the last block and writes the CRC-32 and length trailer.
  Status finish();

 private:
  explicit GzipWriter(ByteWriter& out);
  Status deflate_some(const uint8_t* buf, size_t n, int flush);

  struct Stream;
  ByteWriter& out_;
  std::unique_ptr<Stream> z_;
  std::vector<uint8_t> buf_;
};

}  // namespace vellox::tar
