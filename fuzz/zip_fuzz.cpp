// libFuzzer target over the ZIP reader: parse the directory, locate every entry, and read every
// entry through decryption and decompression, with and without a password.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/zip/reader.h"
#include "util.h"

using namespace vellox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader works on a file; an anonymous memory file keeps the fuzzer off the disk.
  static int fd = memfd_create("zip-fuzz", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  auto file = RandomAccessFile::open("/proc/self/fd/" + std::to_string(fd));
  if (!file) return 0;
  auto reader = zip::Reader::open(*file);
  if (!reader) return 0;
  std::vector<uint8_t> buf(kChunk);
  for (uint64_t i = 0; i < reader->size(); ++i) {
    (void)reader->locate(i);
    (void)zip::Reader::decode_name(reader->files()[i]);
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("pw")}) {
      auto stream = reader->open_entry(i, password);
      if (!stream) continue;
      // Bounded work per input: decompression bombs are cut by the reader, but stay quick here too.
      uint64_t total = 0;
      while (total < (uint64_t{64} << 20)) {
        auto got = (*stream)->read(buf.data(), buf.size());
        if (!got || *got == 0) break;
        total += *got;
      }
    }
  }
  return 0;
}
