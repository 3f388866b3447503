// Fuzzes the tar-family reader: the first byte picks the decoder (none, gzip, bzip2, xz, zstd), the
// rest is the compressed stream; every entry is read the way listing and testing read it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/bzip2.h"
#include "codecs/gzip.h"
#include "codecs/xz.h"
#include "codecs/zstd.h"
#include "formats/tar/tar_reader.h"

namespace {

class MemoryReader : public vellox::ByteReader {
 public:
  MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  vellox::Result<size_t> read(uint8_t* buf, size_t n) override {
    n = std::min(n, size_ - pos_);
    if (n) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_, pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MemoryReader raw(data + 1, size - 1);
  std::unique_ptr<vellox::ByteReader> decoder;
  switch (data[0] % 5) {
    case 1: decoder = vellox::codecs::gzip_reader(raw); break;
    case 2: decoder = vellox::codecs::bzip2_reader(raw); break;
    case 3: decoder = vellox::codecs::xz_reader(raw); break;
    case 4: decoder = vellox::codecs::zstd_reader(raw); break;
    default: break;
  }
  vellox::ByteReader& stream = decoder ? *decoder : raw;
  auto reader = vellox::tar::TarReader::open(stream);
  if (!reader) return 0;
  static uint8_t buf[65536];
  for (int entries = 0; entries < 10000; ++entries) {
    auto next = (*reader)->next();
    if (!next || !*next) break;
    if ((*next)->kind == vellox::tar::EntryKind::directory) continue;
    for (;;) {
      auto got = (*reader)->data().read(buf, sizeof buf);
      if (!got || *got == 0) break;
    }
  }
  return 0;
}
