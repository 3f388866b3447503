// Fuzzes the RAR 4 reader: the first byte picks the target. Even: the input (after it) is an
// archive body behind the RAR 4 marker, listed and extracted member by member. Odd: the input
// is a raw packed stream for the RAR 1.5, 2.0 or 2.9 decoder, decoded as two solid members.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/rar/codecs/rar15_decoder.h"
#include "formats/rar/codecs/rar20_decoder.h"
#include "formats/rar/codecs/rar29_decoder.h"
#include "formats/rar/reader.h"

using namespace vellox;

namespace {

constexpr uint64_t kOutputCap = 4u << 20;

class Discard : public rar::Sink {
 public:
  Result<size_t> write(const uint8_t*, size_t n) override {
    total += n;
    if (total > kOutputCap) return Error::io(IoError{5, "enough"});
    return n;
  }
  uint64_t total = 0;
};

class MemoryReader : public ByteReader {
 public:
  MemoryReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  Result<size_t> read(uint8_t* buf, size_t n) override {
    size_t k = std::min(n, n_ - pos_);
    std::memcpy(buf, p_ + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  const uint8_t* p_;
  size_t n_, pos_ = 0;
};

void fuzz_archive(const uint8_t* data, size_t size) {
  static int fd = memfd_create("rar4-fuzz", 0);
  static const uint8_t kMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  if (ftruncate(fd, 0) != 0) return;
  if (pwrite(fd, kMarker, 7, 0) != 7) return;
  if (size > 0 && pwrite(fd, data, size, 7) != ssize_t(size)) return;
  auto file = RandomAccessFile::open("/proc/self/fd/" + std::to_string(fd));
  if (!file) return;
  rar::OpenParams params;
  params.max_dictionary = 4u << 20;
  auto a = rar::open_rar(std::move(file.value()), params);
  if (!a) return;
  size_t n = (*a)->member_count();
  for (size_t i = 0; i < n && i < 64; ++i) {
    (void)(*a)->member(i);
    if (!(*a)->entry(i)) continue;
    Discard sink;
    (void)(*a)->copy(i, sink);
  }
  // Once more backwards: solid members out of order.
  for (size_t i = n; i-- > 0 && i < 64;) {
    Discard sink;
    (void)(*a)->copy(i, sink);
  }
}

void fuzz_decoder(uint8_t selector, const uint8_t* data, size_t size) {
  codecs::Rar15Decoder d15;
  codecs::Rar20Decoder d20;
  codecs::Rar29Decoder d29(16u << 20);
  codecs::RarLzDecoder* d = selector & 2 ? static_cast<codecs::RarLzDecoder*>(&d20)
                            : selector & 4 ? static_cast<codecs::RarLzDecoder*>(&d15)
                                           : static_cast<codecs::RarLzDecoder*>(&d29);
  size_t half = size / 2;
  std::vector<uint8_t> out(65536);
  for (int member = 0; member < 2; ++member) {
    const uint8_t* p = member == 0 ? data : data + half;
    size_t n = member == 0 ? half : size - half;
    MemoryReader in(p, n);
    uint64_t want = 1 + (uint64_t(selector >> 3) << 12);
    if (!d->begin(in, n, want, member == 1, 1u << 20).ok()) return;
    for (;;) {
      auto r = d->read(out.data(), out.size());
      if (!r.ok() || *r == 0) break;
    }
    d->finish_member();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    fuzz_decoder(data[0], data + 1, size - 1);
  else
    fuzz_archive(data + 1, size - 1);
  return 0;
}
