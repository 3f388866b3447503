// What the RAR fuzz targets share: the limits that keep one input cheap, and the walk over an
// opened archive (every member listed and copied, then the first once more, out of order).
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/rar/reader.h"

namespace rar_fuzz {

using namespace vellox::rar;

inline OpenParams params(bool with_password) {
  OpenParams p;
  if (with_password) p.password = "password";
  p.max_dictionary = uint64_t{64} << 20;  // keep the fuzzer's memory and time small
  p.max_kdf_log = 12;
  return p;
}

inline void walk(Archive& a) {
  struct NullSink : Sink {
    vellox::Result<size_t> write(const uint8_t*, size_t n) override { return n; }
  } sink;
  for (size_t i = 0; i < a.member_count(); ++i) {
    (void)a.member(i);
    if (a.entry(i)) (void)a.copy(i, sink);
  }
  if (a.member_count() > 1) (void)a.copy(0, sink);
}

}  // namespace rar_fuzz
