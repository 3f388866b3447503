// libFuzzer target over the ZIP reader: parse the directory, locate every entry, and read every
// entry through decryption and decompression, with and without a password; once as one file and
// once as a spanned set of three parts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/zip/reader.h"
#include "util.h"

using namespace vellox;

namespace {

void read_everything(const RandomAccessFile& file) {
  auto reader = zip::Reader::open(file);
  if (!reader) return;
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
}

// An anonymous memory file holding `bytes`, so the fuzzer stays off the disk.
bool fill(int fd, const uint8_t* bytes, size_t n) {
  return fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, bytes, n, 0) == static_cast<ssize_t>(n);
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("zip-fuzz", 0);
  if (!fill(fd, data, size)) return 0;
  if (auto file = RandomAccessFile::open(fd_path(fd))) read_everything(*file);

  // The same bytes cut at their thirds and read in place as the parts of a spanned set, where
  // the end record's disk numbers place the directory and every local header.
  static int parts[3] = {memfd_create("zip-fuzz-1", 0), memfd_create("zip-fuzz-2", 0), memfd_create("zip-fuzz-3", 0)};
  const size_t cut[4] = {0, size / 3, 2 * size / 3, size};
  for (int i = 0; i < 3; ++i)
    if (!fill(parts[i], data + cut[i], cut[i + 1] - cut[i])) return 0;
  if (auto set = RandomAccessFile::open_parts({fd_path(parts[0]), fd_path(parts[1]), fd_path(parts[2])}))
    read_everything(*set);
  return 0;
}
