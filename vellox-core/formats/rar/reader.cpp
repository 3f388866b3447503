// Chooses the RAR backend by the signature at the start of the file.
#include "formats/rar/reader.h"

#include <cstring>

namespace vellox::rar {

namespace {
constexpr uint8_t kRar5Signature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr uint8_t kRar4Signature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
}  // namespace

RarResult<std::unique_ptr<Archive>> open_rar(RandomAccessFile file, const OpenParams& params) {
  uint8_t head[8] = {};
  auto got = file.read_at(0, head, sizeof head);
  if (!got) return RarError::from_io(IoError{got.error().io_code(), got.error().text()});
  if (*got >= 8 && std::memcmp(head, kRar5Signature, 8) == 0) return open_rar5(std::move(file), params);
  if (*got >= 7 && std::memcmp(head, kRar4Signature, 7) == 0) return open_rar4(std::move(file), params);
  // Rar!\x1A\x07 followed by another version byte: a format newer than we know.
  if (*got >= 7 && std::memcmp(head, kRar5Signature, 6) == 0) return RarError::unsupported_version(head[6] + 1u);
  return RarError::not_rar();
}

}  // namespace vellox::rar
