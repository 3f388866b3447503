#include "codecs/unix_compress.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/chunk_input.h"

namespace vellox::codecs {

namespace {

constexpr unsigned kFirstBits = 9;
constexpr unsigned kClear = 256;

Error damaged() { return Error::corrupt("compress 数据已损坏"); }

class UnixCompressReader : public ByteReader {
 public:
  explicit UnixCompressReader(std::unique_ptr<ByteReader> compressed) : in_(std::move(compressed)) {}

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (!started_) VX_TRY(start());
    size_t out = 0;
    while (out < n) {
      if (pending_ < stack_.size()) {
        const size_t take = std::min(n - out, stack_.size() - pending_);
        std::memcpy(buf + out, stack_.data() + pending_, take);
        pending_ += take;
        out += take;
        continue;
      }
      if (done_) break;
      VX_TRY(next_code());
    }
    return out;
  }

 private:
  Status start() {
    started_ = true;
    uint8_t head[3];
    for (uint8_t& b : head) {
      auto c = in_.next_byte();
      if (!c) return std::move(c).error();
      if (*c < 0) return Error::corrupt("compress 文件头不完整");
      b = static_cast<uint8_t>(*c);
    }
    if (head[0] != 0x1F || head[1] != 0x9D) return Error::corrupt("不是 compress 文件");
    max_bits_ = head[2] & 0x1F;
    block_mode_ = head[2] & 0x80;
    if (max_bits_ < kFirstBits || max_bits_ > 16) return Error::corrupt("compress 码长无效");
    free_ = block_mode_ ? kClear + 1 : kClear;
    return {};
  }

  // Takes `bits` bits (least significant first); false at the end of the data.
  Result<bool> take(unsigned bits, uint32_t& value) {
    while (have_ < bits) {
      auto c = in_.next_byte();
      if (!c) return std::move(c).error();
      if (*c < 0) return false;
      acc_ |= uint32_t(*c) << have_;
      have_ += 8;
    }
    value = acc_ & ((uint32_t{1} << bits) - 1);
    acc_ >>= bits;
    have_ -= bits;
    return true;
  }

  // compress writes codes in groups of eight; a change of code width (or a reset) abandons the
  // rest of the group the last code belonged to.
  Status skip_to_group_end() {
    const unsigned group = bits_ * 8;
    unsigned rest = (group - used_in_group_) % group;
    used_in_group_ = 0;
    uint32_t ignored;
    while (rest > 0) {
      const unsigned step = rest > 16 ? 16 : rest;
      auto more = take(step, ignored);
      if (!more) return std::move(more).error();
      if (!*more) break;
      rest -= step;
    }
    return {};
  }

  Status next_code() {
    if (bits_ < max_bits_ && free_ > (1u << bits_) - 1) {
      VX_TRY(skip_to_group_end());
      ++bits_;
    }
    uint32_t code;
    auto more = take(bits_, code);
    if (!more) return std::move(more).error();
    if (!*more) {
      done_ = true;
      return {};
    }
    used_in_group_ = (used_in_group_ + bits_) % (bits_ * 8);
    stack_.clear();
    pending_ = 0;
    if (!previous_) {
      if (code >= 256) return damaged();
      previous_ = code;
      first_ = static_cast<uint8_t>(code);
      stack_.push_back(first_);
      return {};
    }
    if (code == kClear && block_mode_) {
      VX_TRY(skip_to_group_end());
      bits_ = kFirstBits;
      free_ = kClear;  // the code after a reset adds an entry in the reset code's place, never used
      return {};
    }
    const uint32_t incoming = code;
    if (code > free_) return damaged();
    if (code == free_) {  // the string being defined: the previous one and its own first byte
      stack_.push_back(first_);
      code = *previous_;
    }
    while (code >= 256) {
      stack_.push_back(suffix_[code]);
      code = prefix_[code];
    }
    first_ = static_cast<uint8_t>(code);
    stack_.push_back(first_);
    std::reverse(stack_.begin(), stack_.end());
    if (free_ < (1u << max_bits_)) {
      prefix_[free_] = static_cast<uint16_t>(*previous_);
      suffix_[free_] = first_;
      ++free_;
    }
    previous_ = incoming;
    return {};
  }

  ChunkInput in_;
  bool started_ = false, done_ = false, block_mode_ = false;
  unsigned max_bits_ = 16, bits_ = kFirstBits;
  uint32_t free_ = 0;
  unsigned used_in_group_ = 0;  // bits of codes taken since the current group began
  uint32_t acc_ = 0;
  unsigned have_ = 0;
  std::optional<uint32_t> previous_;
  uint8_t first_ = 0;
  std::array<uint16_t, 1 << 16> prefix_{};
  std::array<uint8_t, 1 << 16> suffix_{};
  std::vector<uint8_t> stack_;  // the string of the last code, in order
  size_t pending_ = 0;          // how much of it was handed out
};

}  // namespace

std::unique_ptr<ByteReader> unix_compress_reader(std::unique_ptr<ByteReader> compressed) {
  return std::make_unique<UnixCompressReader>(std::move(compressed));
}

}  // namespace vellox::codecs
