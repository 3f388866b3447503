// Feeds arbitrary bytes to the RAR reader as a RAR 5 archive: open (with and without a
// password), list every member, copy every member (forwards, then one out of order).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "formats/rar/reader.h"
#include "rar_walk.h"

using namespace vellox;
using namespace vellox::rar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the password; the rest follows the signature, so the fuzzer spends
  // its effort on headers and packed data rather than on finding the signature.
  const bool with_password = data[0] & 1;
  static const uint8_t kSignature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  const int fd = memfd_create("rar5-fuzz", 0);
  if (fd < 0) return 0;
  (void)!::write(fd, kSignature, sizeof kSignature);
  if (size > 1) (void)!::write(fd, data + 1, size - 1);
  auto file = RandomAccessFile::open("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (!file) return 0;
  const OpenParams params = rar_fuzz::params(with_password);
  auto archive = open_rar(std::move(*file), params);
  if (!archive) return 0;
  rar_fuzz::walk(**archive);
  return 0;
}
