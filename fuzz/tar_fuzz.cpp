// Fuzzes the tar-family reader and the formats read through it: the first byte picks the decoder
// of a tar (none, gzip, bzip2, xz, zstd, LZMA-alone, Unix compress, lzip, LZ4) or an archive format
// read through libarchive (ISO 9660, CAB, LHA, cpio, ar, RPM, XAR); the rest is the file. Every
// entry is read the way listing and testing read it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "codecs/bzip2.h"
#include "codecs/gzip.h"
#include "codecs/lz4.h"
#include "codecs/unix_compress.h"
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

// XAR is left out for now: libarchive 3.6's XAR reader can loop inside one archive_read_data call on
// a crafted heap (found by this target; our reader cannot interrupt it), which would end every run.
constexpr vellox::Format kArchives[] = {vellox::Format::iso, vellox::Format::cab, vellox::Format::lha,
                                        vellox::Format::cpio, vellox::Format::ar, vellox::Format::rpm};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::unique_ptr<vellox::ByteReader> stream = std::make_unique<MemoryReader>(data + 1, size - 1);
  vellox::Format format = vellox::Format::tar;
  const unsigned pick = data[0] % (9 + std::size(kArchives));
  switch (pick) {
    case 1: stream = vellox::codecs::gzip_reader(std::move(stream)); break;
    case 2: stream = vellox::codecs::bzip2_reader(std::move(stream)); break;
    case 3: stream = vellox::codecs::xz_reader(std::move(stream)); break;
    case 4: stream = vellox::codecs::zstd_reader(std::move(stream)); break;
    case 5: stream = vellox::codecs::lzma_alone_reader(std::move(stream)); break;
    case 6: stream = vellox::codecs::unix_compress_reader(std::move(stream)); break;
    case 7: stream = vellox::codecs::lzip_reader(std::move(stream)); break;
    case 8: stream = vellox::codecs::lz4_reader(std::move(stream)); break;
    case 0: break;
    default: format = kArchives[pick - 9]; break;
  }
  auto reader = vellox::tar::TarReader::open(*stream, format);
  if (!reader) return 0;
  static uint8_t buf[65536];
  // Bounded work per input, as in the ZIP target: a small archive may stand for gigabytes (a
  // compression bomb, a declared size libarchive pads with zeros), which is the engine's limits'
  // business, not this target's. Past the budget the input ends (skipping the rest of an entry
  // may cost as much as reading it).
  uint64_t budget = uint64_t{64} << 20;
  for (int entries = 0; entries < 10000 && budget > 0; ++entries) {
    auto next = (*reader)->next();
    if (!next || !*next) break;
    if ((*next)->kind == vellox::tar::EntryKind::directory) continue;
    while (budget > 0) {
      auto got = (*reader)->data().read(buf, sizeof buf);
      if (!got || *got == 0) break;
      budget -= std::min<uint64_t>(budget, *got);
    }
  }
  return 0;
}
