// Implode: literals (raw or Shannon-Fano coded) and copies whose length and the high bits of
// whose distance are Shannon-Fano coded. The trees are sent as run-lengths of code lengths; the
// codes are canonical, as Deflate's, but stored with every bit inverted.
#include <array>

#include "codecs/lz_output.h"
#include "codecs/pkware_legacy.h"

namespace vellox::codecs {

namespace {

constexpr uint16_t kFlagLargeWindow = 0x02;
constexpr uint16_t kFlagLiteralTree = 0x04;

struct Tree {
  std::array<uint16_t, 17> count{};
  std::array<uint16_t, 256> symbol{};
};

class Explode : public LzOutput {
 public:
  Explode(std::unique_ptr<ByteReader> in, uint64_t size, uint16_t flags)
      : LzOutput(std::move(in), size, "Implode"),
        literal_tree_((flags & kFlagLiteralTree) != 0),
        low_bits_((flags & kFlagLargeWindow) ? 7 : 6) {}

 protected:
  Status step() override {
    if (!trees_read_) {
      trees_read_ = true;
      if (literal_tree_) VX_TRY(read_tree(literals_, 256));
      VX_TRY(read_tree(lengths_, 64));
      VX_TRY(read_tree(distances_, 64));
    }
    int flag = bits_.take(1);
    if (flag < 0) return damaged();
    if (flag) {
      int c = literal_tree_ ? decode(literals_) : bits_.take(8);
      if (c < 0) return damaged();
      literal(static_cast<uint8_t>(c));
      return {};
    }
    int low = bits_.take(low_bits_);
    int high = decode(distances_);
    int length = decode(lengths_);
    if (low < 0 || high < 0 || length < 0) return damaged();
    if (length == 63) {
      int more = bits_.take(8);
      if (more < 0) return damaged();
      length += more;
    }
    copy((static_cast<uint32_t>(high) << low_bits_) + static_cast<uint32_t>(low) + 1,
         static_cast<uint32_t>(length) + (literal_tree_ ? 3 : 2));
    return {};
  }

 private:
  // A tree of n code lengths: a byte giving the number of run bytes, then runs of
  // (count - 1) << 4 | (length - 1).
  Status read_tree(Tree& t, int n) {
    int runs = bits_.take(8);
    if (runs < 0) return damaged();
    std::array<uint8_t, 256> length{};
    int filled = 0;
    for (int r = 0; r <= runs; ++r) {
      int b = bits_.take(8);
      if (b < 0) return damaged();
      int count = (b >> 4) + 1, len = (b & 0x0F) + 1;
      if (filled + count > n) return damaged();
      while (count--) length[filled++] = static_cast<uint8_t>(len);
    }
    if (filled != n) return damaged();
    t.count.fill(0);
    for (int i = 0; i < n; ++i) t.count[length[i]]++;
    int left = 1;
    for (int len = 1; len <= 16; ++len) {
      left = (left << 1) - t.count[len];
      if (left < 0) return damaged();  // over-subscribed
    }
    std::array<uint16_t, 18> offset{};
    for (int len = 1; len <= 16; ++len) offset[len + 1] = offset[len] + t.count[len];
    for (int i = 0; i < n; ++i) t.symbol[offset[length[i]]++] = static_cast<uint16_t>(i);
    return {};
  }

  // Reads one code, a bit at a time from its most significant end, each bit inverted.
  int decode(const Tree& t) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 16; ++len) {
      int b = bits_.take(1);
      if (b < 0) return -1;
      code |= b ^ 1;
      int count = t.count[len];
      if (code - first < count) return t.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  bool literal_tree_;
  int low_bits_;
  bool trees_read_ = false;
  Tree literals_, lengths_, distances_;
};

}  // namespace

std::unique_ptr<ByteReader> explode_reader(std::unique_ptr<ByteReader> compressed, uint64_t size, uint16_t flags) {
  return std::make_unique<Explode>(std::move(compressed), size, flags);
}

}  // namespace vellox::codecs
