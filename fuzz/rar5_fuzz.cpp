// Feeds arbitrary bytes to the RAR reader as a RAR 5 archive: open (with and without a
// password), list every member, copy every member (forwards, then one out of order).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "formats/rar/reader.h"

using namespace vellox;
using namespace vellox::rar;

namespace {
class NullSink : public Sink {
 public:
  RarResult<size_t> write(const uint8_t*, size_t n) override { return n; }
};
}  // namespace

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
  OpenParams params;
  if (with_password) params.password = "password";
  params.max_dictionary = uint64_t{64} << 20;  // keep the fuzzer's memory and time small
  params.max_kdf_log = 12;
  auto archive = open_rar(std::move(*file), params);
  if (!archive) return 0;
  Archive& a = **archive;
  NullSink sink;
  for (size_t i = 0; i < a.member_count(); ++i) {
    (void)a.member(i);
    if (a.entry(i)) (void)a.copy(i, sink);
  }
  if (a.member_count() > 1) (void)a.copy(0, sink);
  return 0;
}
