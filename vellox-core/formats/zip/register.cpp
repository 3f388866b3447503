#include "formats/zip/register.h"

#include "codecs/bzip2.h"
#include "codecs/inflate.h"
#include "codecs/xz.h"
#include "codecs/zstd.h"
#include "formats/zip/lzma_method.h"
#include "formats/zip/struct.h"

namespace vellox::zip {

namespace {

std::unique_ptr<ByteReader> deflate(ByteReader& in, uint64_t) { return codecs::inflate_reader(in); }
std::unique_ptr<ByteReader> bzip2(ByteReader& in, uint64_t) { return codecs::bzip2_reader(in); }
std::unique_ptr<ByteReader> zstd(ByteReader& in, uint64_t) { return codecs::zstd_reader(in); }
std::unique_ptr<ByteReader> xz(ByteReader& in, uint64_t) { return codecs::xz_reader(in); }

struct Registered {
  uint16_t method;
  Decompressor make;
};

constexpr Registered kDecompressors[] = {
    {method::deflated, deflate}, {method::bzip2, bzip2}, {method::lzma, lzma_reader},
    {method::zstd, zstd},        {method::xz, xz},
};

}  // namespace

Decompressor decompressor(uint16_t m) {
  for (const auto& r : kDecompressors)
    if (r.method == m) return r.make;
  return nullptr;
}

std::string method_name(uint16_t m) {
  switch (m) {
    case 1: return "Shrink";
    case 6: return "Implode";
    case method::deflate64: return "Deflate64";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 97: return "WavPack";
    case 98: return "PPMd";
    default: return "method " + std::to_string(m);
  }
}

}  // namespace vellox::zip
