#include "codecs/riscv.h"

#include <cstring>
#include <vector>

namespace vellox::codecs {

namespace {

uint32_t load_le(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t load_be(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void store_le(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// JAL with rd = ra or t0: the encoder replaced its 20-bit immediate (scattered over bits 12..31)
// by the absolute target in a plain bit order. Puts the relative, scattered form back.
void restore_jal(uint8_t* p, uint32_t pc) {
  uint32_t target = (static_cast<uint32_t>(p[1] & 0xF0) << 13) | (static_cast<uint32_t>(p[2]) << 9) |
                    (static_cast<uint32_t>(p[3]) << 1);
  uint32_t offset = target - pc;
  p[1] = static_cast<uint8_t>((p[1] & 0x0F) | ((offset >> 8) & 0xF0));  // imm[15:12]
  p[2] = static_cast<uint8_t>(((offset >> 16) & 0x0F) | ((offset >> 7) & 0x10) | ((offset << 4) & 0xE0));  // imm[19:16], imm[11], imm[3:1]
  p[3] = static_cast<uint8_t>(((offset >> 4) & 0x7F) | ((offset >> 13) & 0x80));  // imm[10:4], imm[20]
}

}  // namespace

size_t riscv_decode(uint8_t* buf, size_t size, uint32_t pc) {
  if (size < 8) return 0;
  size_t last = size - 8;
  size_t i = 0;
  // Instructions are 2-byte aligned (the C extension); every 4-byte instruction starts at an even offset.
  while (i <= last) {
    uint8_t* p = buf + i;
    if (p[0] == 0xEF) {  // JAL
      if ((p[1] & 0x0D) != 0) {  // rd other than x1 or x5: never converted
        i += 2;
        continue;
      }
      restore_jal(p, pc + static_cast<uint32_t>(i));
      i += 4;
      continue;
    }
    if ((p[0] & 0x7F) != 0x17) {  // not AUIPC
      i += 2;
      continue;
    }
    uint32_t auipc = load_le(p);
    uint32_t first, second;
    uint32_t rd = (auipc >> 7) & 0x1F;
    if (rd != 0 && rd != 2) {
      // An ordinary AUIPC: the encoder converted it only when followed by an instruction using
      // its rd as rs1 (a 32-bit one). Such a pair in the encoded stream is one the encoder wrote
      // in its "escaped" form, which is turned back here.
      uint32_t next = load_le(p + 4);
      bool pair = (((next >> 15) & 0x1F) == rd) && (next & 3) == 3;
      if (!pair) {
        i += 6;
        continue;
      }
      first = 0x17 | (2u << 7) | (next << 12);
      second = (auipc & 0xFFFFF000) + (next >> 20);
    } else {
      // rd = x0 (a landing pad, never converted) or x2, the marker of a converted pair: bits
      // 12..31 hold the low 20 bits of the second instruction, whose rs1 must not be x0 or x2.
      uint32_t rs1 = auipc >> 27;
      bool marked = rd == 2 && ((auipc >> 12) & 3) == 3 && (rs1 & 0x1D) != 0;
      if (!marked) {
        i += 4;
        continue;
      }
      uint32_t address = load_be(p + 4) - (pc + static_cast<uint32_t>(i));
      second = (auipc >> 12) | (address << 20);
      // The second instruction's 12-bit immediate is signed; AUIPC's part rounds to match.
      first = 0x17 | (rs1 << 7) | ((address + 0x800) & 0xFFFFF000);
    }
    store_le(p, first);
    store_le(p + 4, second);
    i += 8;
  }
  return i;
}

namespace {

class RiscvReader : public ByteReader {
 public:
  RiscvReader(std::unique_ptr<ByteReader> in, uint32_t start) : in_(std::move(in)), buf_(kChunk), pc_(start & ~1u) {}

  Result<size_t> read(uint8_t* out, size_t n) override {
    while (begin_ == ready_) {
      if (eof_) {
        if (ready_ == end_) return size_t{0};
        ready_ = end_;  // the last few bytes cannot hold a converted instruction
        break;
      }
      std::memmove(buf_.data(), buf_.data() + ready_, end_ - ready_);
      end_ -= ready_;
      begin_ = ready_ = 0;
      auto got = in_->read(buf_.data() + end_, buf_.size() - end_);
      if (!got) return std::move(got).error();
      if (*got == 0) {
        eof_ = true;
        continue;
      }
      end_ += *got;
      ready_ = riscv_decode(buf_.data(), end_, pc_);
      pc_ += static_cast<uint32_t>(ready_);
    }
    size_t take = std::min(n, ready_ - begin_);
    std::memcpy(out, buf_.data() + begin_, take);
    begin_ += take;
    return take;
  }

 private:
  std::unique_ptr<ByteReader> in_;
  std::vector<uint8_t> buf_;
  uint32_t pc_;
  size_t begin_ = 0, ready_ = 0, end_ = 0;  // [begin_, ready_) restored and unread, [ready_, end_) pending
  bool eof_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> riscv_reader(std::unique_ptr<ByteReader> in, uint32_t start) {
  return std::make_unique<RiscvReader>(std::move(in), start);
}

}  // namespace vellox::codecs
