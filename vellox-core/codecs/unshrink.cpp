// Shrink: LZW over 9- to 13-bit codes. Code 256 escapes a command: 1 widens the codes by one
// bit, 2 frees every code that no other code extends ("partial clear"); freed codes are reused
// lowest first.
#include "codecs/lz_output.h"
#include "codecs/pkware_legacy.h"

namespace vellox::codecs {

namespace {

class Unshrink : public LzOutput {
 public:
  Unshrink(std::unique_ptr<ByteReader> in, uint64_t size)
      : LzOutput(std::move(in), size, "Shrink"), parent_(kCodes, kFree), suffix_(kCodes, 0) {
    for (int c = 0; c < 256; ++c) suffix_[c] = static_cast<uint8_t>(c);
  }

 protected:
  Status step() override {
    for (;;) {
      int code = bits_.take(width_);
      if (code < 0) return damaged();
      if (code == kEscape) {
        int command = bits_.take(width_);
        if (command == 1 && width_ < kMaxWidth) {
          width_++;
        } else if (command == 2) {
          partial_clear();
        } else {
          return damaged();
        }
        continue;
      }
      if (previous_ < 0) {
        if (code > 255) return damaged();
        literal(static_cast<uint8_t>(code));
        previous_ = code;
        first_ = static_cast<uint8_t>(code);
        return {};
      }
      int fresh = next_free();
      // A code not yet defined can only be the one this step defines: previous string + its first byte.
      bool defined = code < 256 || (code != kEscape && parent_[code] != kFree);
      if (!defined && code != fresh) return damaged();
      int first = defined ? first_byte(code) : first_;
      if (first < 0) return damaged();
      if (fresh < kCodes) {
        parent_[fresh] = previous_;
        suffix_[fresh] = static_cast<uint8_t>(first);
        free_from_ = fresh + 1;
      }
      VX_TRY(spell(code));
      previous_ = code;
      first_ = static_cast<uint8_t>(first);
      return {};
    }
  }

 private:
  static constexpr int kCodes = 1 << 13;
  static constexpr int kMaxWidth = 13;
  static constexpr int kEscape = 256;
  static constexpr int kFree = -1;

  int next_free() {
    while (free_from_ < kCodes && parent_[free_from_] != kFree) free_from_++;
    return free_from_;
  }

  // The first byte of a code's string, found by walking to its root.
  int first_byte(int code) {
    for (int steps = 0; code > 255; ++steps) {
      if (steps >= kCodes || parent_[code] == kFree) return -1;  // a loop or a freed link: damage
      code = parent_[code];
    }
    return code;
  }

  Status spell(int code) {
    stack_.clear();
    while (code > 255) {
      if (stack_.size() >= static_cast<size_t>(kCodes) || parent_[code] == kFree) return damaged();
      stack_.push_back(suffix_[code]);
      code = parent_[code];
    }
    literal(static_cast<uint8_t>(code));
    for (size_t k = stack_.size(); k-- > 0;) literal(stack_[k]);
    return {};
  }

  void partial_clear() {
    std::vector<bool> is_parent(kCodes, false);
    for (int c = 257; c < kCodes; ++c)
      if (parent_[c] > 256) is_parent[parent_[c]] = true;
    for (int c = 257; c < kCodes; ++c)
      if (!is_parent[c]) parent_[c] = kFree;
    free_from_ = 257;
  }

  std::vector<int> parent_;
  std::vector<uint8_t> suffix_;
  std::vector<uint8_t> stack_;
  int width_ = 9;
  int previous_ = -1;
  int free_from_ = 257;
  uint8_t first_ = 0;
};

}  // namespace

std::unique_ptr<ByteReader> unshrink_reader(std::unique_ptr<ByteReader> compressed, uint64_t size) {
  return std::make_unique<Unshrink>(std::move(compressed), size);
}

}  // namespace vellox::codecs
