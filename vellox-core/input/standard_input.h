// Archives that come down a pipe (standard input): their first bytes are read up front to tell
// the format, then handed out again ahead of the rest, which is read as it comes. Nothing is
// copied anywhere, so only formats read front to back can come this way.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model.h"
#include "util.h"

namespace vellox {

// A stream whose first bytes have been looked at: they are read again before the rest.
class PeekedReader : public ByteReader {
 public:
  // Reads the first `head` bytes of `inner` (fewer when it is shorter).
  static Result<std::unique_ptr<PeekedReader>> open(std::unique_ptr<ByteReader> inner, size_t head);
  Result<size_t> read(uint8_t* buf, size_t n) override;
  const std::vector<uint8_t>& head() const { return head_; }
  // Bytes handed out so far: a pipe's size, once it has been read to its end.
  uint64_t delivered() const { return delivered_; }

 private:
  explicit PeekedReader(std::unique_ptr<ByteReader> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<ByteReader> inner_;
  std::vector<uint8_t> head_;
  size_t head_read_ = 0;  // of the head, how much has been handed out again
  uint64_t delivered_ = 0;
};

// Standard input (any descriptor read as it comes, never closed here).
class DescriptorReader : public ByteReader {
 public:
  explicit DescriptorReader(int fd) : fd_(fd) {}
  Result<size_t> read(uint8_t* buf, size_t n) override;

 private:
  int fd_;
};

// Whether the first 512 bytes of a stream are a tar header.
bool starts_like_tar(const std::vector<uint8_t>& head);

}  // namespace vellox
