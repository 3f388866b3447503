// The decompressed byte stream of a tar-family archive or single compressed file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "input/archive_source.h"
#include "model.h"
#include "util.h"

namespace vellox::tar {

// An opened, decompressing input: the archive file and, for compressed formats, the decoder
// that streams it. Nothing is written anywhere while reading.
class Prepared {
 public:
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  ByteReader& reader() { return *reader_; }
  // For a single stream from a pipe (which has no name to say so): whether a tar lies inside.
  bool holds_tar() const { return holds_tar_; }

 private:
  Prepared() = default;
  friend Result<std::unique_ptr<Prepared>> prepare(const ArchiveSource& source, Format format);

  RandomAccessFile file_;
  // The whole file (every part), read front to back, through its decoder when it has one.
  std::unique_ptr<ByteReader> reader_;
  bool holds_tar_ = false;
};

// Opens `source` as `format` (one of the tar family or single streams). A damaged xz stream fails
// the read that meets the damage, as corrupt "xz 解压失败：{}" (a memory limit included); lzip
// and LZMA-alone streams likewise with "lzip 解压失败：" and "lzma 解压失败：", except that an
// LZMA-alone dictionary beyond the cap stays a limit.
Result<std::unique_ptr<Prepared>> prepare(const ArchiveSource& source, Format format);

// Whether `e` is the xz decoder's own failure: damage, which stays corrupt wherever the other
// decoders' failures count as read failures.
bool is_xz_failure(const Error& e);

}  // namespace vellox::tar
