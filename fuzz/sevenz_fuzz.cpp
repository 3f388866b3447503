// libFuzzer target over the 7z reader: open, list and read every entry to its end, with and
// without a password. The memory cap is low so a claimed huge dictionary is refused rather
// than allocated, and the harness stops reading after a fixed budget of output.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "formats/sevenz/reader.h"

using namespace vellox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("sevenz-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t off = 0;
  while (off < size) {
    ssize_t w = ::write(fd, data + off, size - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (int pass = 0; pass < 2; pass++) {
    sevenz::ReaderOptions options;
    options.memory_cap = 64u << 20;
    if (pass == 1) options.password = "pw";
    auto reader = sevenz::Reader::open(path, options);
    if (!reader) continue;
    uint64_t budget = 64u << 20;
    (void)(*reader)->walk([&](size_t i, const sevenz::FileRecord&, ByteReader& in) -> Status {
      (void)(*reader)->compressed_size(i);
      (void)(*reader)->encrypted(i);
      uint8_t buf[kChunk];
      for (;;) {
        auto r = in.read(buf, sizeof buf);
        if (!r) return std::move(r).error();
        if (*r == 0) return {};
        if (*r > budget) return Error::other("budget");
        budget -= *r;
      }
    });
  }
  ::close(fd);
  return 0;
}
