#include "formats/tar/cpio_guard.h"

#include <algorithm>

namespace vellox::tar {

namespace {

// "070701" (newc) or "070702" (newc with checksums), then thirteen 8-digit hex fields.
constexpr size_t kHeaderSize = 110;
constexpr size_t kFileSizeAt = 54;
constexpr size_t kNameSizeAt = 94;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool has_newc_magic(const std::string& h) {
  return h.compare(0, 5, "07070") == 0 && (h[5] == '1' || h[5] == '2');
}

// What libarchive accepts as a header, where it expects one and when it scans for one.
bool is_newc_header(const std::string& h) {
  return has_newc_magic(h) && std::all_of(h.begin() + 6, h.begin() + kHeaderSize, is_hex_digit);
}

uint64_t hex_field(const std::string& h, size_t at) {
  uint64_t v = 0;
  for (size_t i = at; i < at + 8; ++i) {
    const char c = h[i];
    v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

}  // namespace

Result<size_t> CpioNameGuard::read(uint8_t* buf, size_t n) {
  auto got = inner_.read(buf, n);
  if (got && *got) VX_TRY(inspect(buf, *got));
  return got;
}

Status CpioNameGuard::take_header() {
  const uint64_t name_size = hex_field(header_, kNameSizeAt);
  if (name_size > kLongestName) return Error::corrupt("cpio 条目名长度超出限制");
  const uint64_t data_size = hex_field(header_, kFileSizeAt);
  // The name ends padded to a multiple of four counted from the header's start, the data to a
  // multiple of four of its own.
  skip_ = name_size + ((2 - name_size) & 3) + data_size + ((0 - data_size) & 3);
  header_.clear();
  state_ = State::header;
  return {};
}

Status CpioNameGuard::inspect(const uint8_t* p, size_t n) {
  while (n > 0 && state_ != State::off) {
    if (skip_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(skip_, n));
      skip_ -= take;
      p += take;
      n -= take;
      continue;
    }
    const size_t take = std::min(kHeaderSize - header_.size(), n);
    header_.append(reinterpret_cast<const char*>(p), take);
    p += take;
    n -= take;
    if (header_.size() < kHeaderSize) return {};
    if (state_ == State::first && !has_newc_magic(header_)) {
      state_ = State::off;
      return {};
    }
    if (is_newc_header(header_)) {
      VX_TRY(take_header());
      continue;
    }
    // No header where one belongs: libarchive looks for the next one, and so do we, from the
    // next place a magic can begin.
    state_ = State::scanning;
    const size_t next = header_.find('0', 1);
    header_.erase(0, next == std::string::npos ? header_.size() : next);
  }
  return {};
}

}  // namespace vellox::tar
