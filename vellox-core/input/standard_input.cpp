#include "input/standard_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vellox {

Result<std::unique_ptr<PeekedReader>> PeekedReader::open(std::unique_ptr<ByteReader> inner, size_t head) {
  std::unique_ptr<PeekedReader> peeked(new PeekedReader(std::move(inner)));
  peeked->head_.resize(head);
  size_t have = 0;
  while (have < head) {
    auto got = peeked->inner_->read(peeked->head_.data() + have, head - have);
    if (!got) return std::move(got).error();
    if (*got == 0) break;
    have += *got;
  }
  peeked->head_.resize(have);
  return peeked;
}

Result<size_t> PeekedReader::read(uint8_t* buf, size_t n) {
  if (head_read_ < head_.size()) {
    const size_t part = std::min(n, head_.size() - head_read_);
    std::memcpy(buf, head_.data() + head_read_, part);
    head_read_ += part;
    delivered_ += part;
    return part;
  }
  auto got = inner_->read(buf, n);
  if (got) delivered_ += *got;
  return got;
}

Result<size_t> DescriptorReader::read(uint8_t* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Error::io(IoError::from_errno(errno, "标准输入"));
  }
}

bool starts_like_tar(const std::vector<uint8_t>& head) {
  return head.size() >= 262 && std::memcmp(head.data() + 257, "ustar", 5) == 0;
}

}  // namespace vellox
