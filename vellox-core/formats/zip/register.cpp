/*
 * Maps ZIP method numbers to decompressor factories and to display names. Each small adapter wraps
 * one codec's reader constructor in the common Decompressor signature and forwards the
 * uncompressed size and the flags only to the codecs that take them. decompressor() scans
 * kDecompressors in order and returns the first match, so a method missing from the table, Store
 * (0) and AES (99) among them, yields nullptr. method_name() does not consult the table: it also
 * names methods that cannot be decoded and falls back to the decimal number.
 */
#include "formats/zip/register.h"

#include "codecs/bzip2.h"
#include "codecs/deflate64.h"
#include "codecs/inflate.h"
#include "codecs/pkware_legacy.h"
#include "codecs/ppmd8.h"
#include "codecs/xz.h"
#include "codecs/zstd.h"
#include "formats/zip/lzma_method.h"
#include "formats/zip/struct.h"

namespace vellox::zip {

namespace {

std::unique_ptr<ByteReader> deflate(std::unique_ptr<ByteReader> in, uint64_t, uint16_t) {
  return codecs::inflate_reader(std::move(in));
}
std::unique_ptr<ByteReader> deflate64(std::unique_ptr<ByteReader> in, uint64_t size, uint16_t) {
  return codecs::deflate64_reader(std::move(in), size);
}
std::unique_ptr<ByteReader> bzip2(std::unique_ptr<ByteReader> in, uint64_t, uint16_t) {
  return codecs::bzip2_reader(std::move(in));
}
std::unique_ptr<ByteReader> zstd(std::unique_ptr<ByteReader> in, uint64_t, uint16_t) {
  return codecs::zstd_reader(std::move(in));
}
std::unique_ptr<ByteReader> xz(std::unique_ptr<ByteReader> in, uint64_t, uint16_t) {
  return codecs::xz_reader(std::move(in));
}
// LZMA receives the recorded uncompressed size, unlike Deflate, BZip2, Zstd and XZ, whose adapters
// ignore it.
std::unique_ptr<ByteReader> lzma(std::unique_ptr<ByteReader> in, uint64_t size, uint16_t) {
  return lzma_reader(std::move(in), size);
}
std::unique_ptr<ByteReader> shrink(std::unique_ptr<ByteReader> in, uint64_t size, uint16_t) {
  return codecs::unshrink_reader(std::move(in), size);
}
// PPMd variant I. The stream states its model size (at most 256 MiB in this method); the cap is
// the one 7z's PPMd gets, so a model 7z would decode is never refused here.
constexpr uint16_t kPpmd = 98;
// 2 << 30 is 2 GiB, eight times the largest model this method can state, so the cap never refuses
// a valid stream.
constexpr uint64_t kPpmdMemoryCap = uint64_t{2} << 30;
std::unique_ptr<ByteReader> ppmd(std::unique_ptr<ByteReader> in, uint64_t size, uint16_t) {
  return codecs::ppmd8_zip_reader(std::move(in), size, kPpmdMemoryCap);
}
// The factor is fixed per instantiation: reduced1 (method 2) gets 1 up to reduced4 (method 5),
// which gets 4, so the factor is the method number minus one.
template <int Factor>
std::unique_ptr<ByteReader> reduce(std::unique_ptr<ByteReader> in, uint64_t size, uint16_t) {
  return codecs::unreduce_reader(std::move(in), size, Factor);
}
// Only Implode reads the flags, which carry its options.
std::unique_ptr<ByteReader> implode(std::unique_ptr<ByteReader> in, uint64_t size, uint16_t flags) {
  return codecs::explode_reader(std::move(in), size, flags);
}

struct Registered {
  uint16_t method;
  Decompressor make;
};

constexpr Registered kDecompressors[] = {
    {method::shrunk, shrink},     {method::reduced1, reduce<1>}, {method::reduced2, reduce<2>},
    {method::reduced3, reduce<3>}, {method::reduced4, reduce<4>}, {method::imploded, implode},
    {method::deflated, deflate},  {method::deflate64, deflate64}, {method::bzip2, bzip2},
    {method::lzma, lzma},         {method::zstd, zstd},           {method::xz, xz},
    {kPpmd, ppmd},
};

}  // namespace

Decompressor decompressor(uint16_t m) {
  for (const auto& r : kDecompressors)
    if (r.method == m) return r.make;
  return nullptr;
}

std::string method_name(uint16_t m) {
  switch (m) {
    case method::stored: return "Store";
    case method::deflated: return "Deflate";
    case method::bzip2: return "BZip2";
    case method::lzma: return "LZMA";
    case method::zstd: return "Zstd";
    case method::xz: return "XZ";
    case method::shrunk: return "Shrink";
    // All four Reduce factors share one name, so a listing does not tell them apart.
    case method::reduced1: case method::reduced2: case method::reduced3: case method::reduced4: return "Reduce";
    case method::imploded: return "Implode";
    case method::deflate64: return "Deflate64";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 97: return "WavPack";
    case kPpmd: return "PPMd";
    // An unnamed method shows as its number, for example method 7 as "7".
    default: return std::to_string(m);
  }
}

}  // namespace vellox::zip
