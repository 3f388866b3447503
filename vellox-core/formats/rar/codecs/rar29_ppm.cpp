// RAR 3.x PPMd blocks: the block header and the range coder's input; the model is the
// PPMd variant H shared with 7z.
#include <string>

#include "codecs/ppmd7.h"
#include "formats/rar/codecs/rar29_decoder.h"

namespace vellox::codecs {

namespace {

// Feeds the range coder from the decoder's bit input one byte per call, so that it never
// reads ahead: after the block, LZ decoding goes on from exactly where PPMd stopped. Past the
// end it answers zero bytes; the decoder notices the overrun on its bit input.
class OneByteAtATime : public ByteReader {
 public:
  RarBitInput* in = nullptr;
  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (n == 0) return size_t(0);
    buf[0] = in ? in->byte() : 0;
    return size_t(1);
  }
};

class Rar29Ppm : public Rar29PpmModel {
 public:
  explicit Rar29Ppm(size_t cap) : cap_(cap), input_(bytes_), rc_(input_) {}

  Status init(RarBitInput& in, int& escape) override {
    bytes_.in = &in;
    // Whatever goes wrong below leaves no model to continue with.
    bool had_model = ready_;
    ready_ = false;
    uint8_t flags = in.byte();
    bool reset = flags & 0x20;
    uint32_t mb = 0;
    if (reset)
      mb = in.byte();
    else if (!had_model)
      return Error::corrupt("RAR 数据损坏：PPMd 块缺少模型参数");
    if (flags & 0x40) escape = in.byte();
    rc_.init();
    if (reset) {
      unsigned order = (flags & 0x1F) + 1;
      if (order > 16) order = 16 + (order - 16) * 3;
      if (order == 1) return Error::corrupt("RAR 数据损坏：PPMd 阶数无效");
      uint64_t size = uint64_t(mb + 1) << 20;
      if (size > cap_)
        return Error::limit("PPMd 模型需要 " + std::to_string(size >> 20) + " MiB 内存，超出上限 " +
                            std::to_string(cap_ >> 20) + " MiB");
      if (!model_.allocate(uint32_t(size))) return Error::limit("无法为 PPMd 模型分配内存");
      model_.init(order);
    }
    ready_ = true;
    return Status();
  }

  int decode(RarBitInput& in) override {
    if (!ready_) return -1;
    bytes_.in = &in;
    int s = model_.decode_symbol(rc_);
    if (s < 0) {
      ready_ = false;
      return -1;
    }
    return s;
  }

  void invalidate() override { ready_ = false; }

 private:
  size_t cap_;
  bool ready_ = false;
  Ppmd7 model_;
  OneByteAtATime bytes_;
  RangeInput input_;
  Rar3RangeDecoder rc_;
};

}  // namespace

std::unique_ptr<Rar29PpmModel> make_rar29_ppm_model(size_t memory_cap) {
  return std::make_unique<Rar29Ppm>(memory_cap);
}

}  // namespace vellox::codecs
