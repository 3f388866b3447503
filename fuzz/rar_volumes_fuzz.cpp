// Feeds arbitrary bytes to the RAR reader as a volume set: the input is cut into volumes, each
// given the signature, one perhaps left out; then the set is opened, listed and copied.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "formats/rar/reader.h"
#include "rar_walk.h"

using namespace vellox;
using namespace vellox::rar;

namespace {

std::optional<RandomAccessFile> volume(const uint8_t* sig, size_t sig_size, const uint8_t* data, size_t size) {
  const int fd = memfd_create("rar-volume-fuzz", 0);
  if (fd < 0) return std::nullopt;
  (void)!::write(fd, sig, sig_size);
  if (size > 0) (void)!::write(fd, data, size);
  auto file = RandomAccessFile::open("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (!file) return std::nullopt;
  return std::move(*file);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte: bit 0 the password, bit 1 the format, bits 2-3 the number of volumes
  // less one, bits 4-5 the volume left out (when below the count, and not the only one).
  const uint8_t control = data[0];
  const bool with_password = control & 1;
  const bool rar5 = control & 2;
  const size_t count = size_t((control >> 2) & 3) + 1;
  const size_t missing = size_t((control >> 4) & 3);
  static const uint8_t kRar5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  static const uint8_t kRar4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  const uint8_t* sig = rar5 ? kRar5 : kRar4;
  const size_t sig_size = rar5 ? sizeof kRar5 : sizeof kRar4;
  const uint8_t* body = data + 1;
  const size_t left = size - 1;
  VolumeFiles files(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t from = left * i / count, to = left * (i + 1) / count;
    if (i == missing && i != 0) continue;  // the first stays: a set opens from a volume present
    files[i] = volume(sig, sig_size, body + from, to - from);
    if (!files[i]) return 0;
  }
  const OpenParams params = rar_fuzz::params(with_password);
  auto archive = rar5 ? open_rar5(std::move(files), true, params) : open_rar4(std::move(files), true, params);
  if (!archive) return 0;
  rar_fuzz::walk(**archive);
  return 0;
}
