// Checks the headers of a cpio archive as its bytes pass on their way to libarchive.
//
// libarchive takes a "newc" (or "crc") entry's name in one piece of the size its header declares,
// and that field may declare up to 4 GiB: a file of a few bytes could make it ask for gigabytes.
// This reader follows the archive's headers the way libarchive does (from one header to the
// next, or scanning for the next valid one past damage) and fails, as corrupt, at a header whose
// name is longer than any file system allows, before libarchive sees it. The other cpio headers
// (binary, odc) cannot declare such names; a stream that does not begin with a newc header
// passes unchecked.
#pragma once

#include <cstdint>
#include <string>

#include "util.h"

namespace vellox::tar {

class CpioNameGuard : public ByteReader {
 public:
  // `inner` delivers the cpio archive from its first byte and must outlive the guard.
  explicit CpioNameGuard(ByteReader& inner) : inner_(inner) {}
  Result<size_t> read(uint8_t* buf, size_t n) override;

  // Longer names are refused: far beyond every file system's path limit.
  static constexpr uint64_t kLongestName = uint64_t{1} << 20;

 private:
  Status inspect(const uint8_t* p, size_t n);
  // With a whole header in `header_`: its sizes tell where the next one starts.
  Status take_header();

  enum class State { first, header, scanning, off };
  ByteReader& inner_;
  State state_ = State::first;
  uint64_t skip_ = 0;    // bytes of name and data before the next header
  std::string header_;   // the header being gathered (while scanning: from a candidate's start)
};

}  // namespace vellox::tar
