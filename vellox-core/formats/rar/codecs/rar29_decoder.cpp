/*
 * Decodes RAR 2.9 data into the shared window, switching between LZ blocks decoded with four
 * Huffman tables and PPMd blocks handed to a Rar29PpmModel; the top bit of each block header
 * decides which. Filter records from either kind of block are parsed by add_filter into pending_
 * entries tied to absolute window positions. flush writes the window out and runs each complete
 * filtered block through run_rar_filter in vm_mem_, emitting the result in place of the raw bytes.
 * The end-of-block mark sets stream_end_, which stops decode and tells drain whether the next
 * solid member brings new tables.
 */
#include "formats/rar/codecs/rar29_decoder.h"

#include "formats/rar/codecs/rar_lz_tables.h"

namespace vellox::codecs {

using namespace rar_lz;

namespace {

// Caps the distinct filter programs kept at once; a record that would add one more is refused.
constexpr size_t kMaxFilterPrograms = 1024;
// Caps the filter blocks waiting in pending_ after finished ones are dropped.
constexpr size_t kMaxPendingFilters = 8192;

}  // namespace

void Rar29Decoder::reset() {
  old_table_.fill(0);
  tables_read_ = false;
  for (auto& d : old_dist_) d = 0;
  last_length_ = 0;
  prev_low_dist_ = low_dist_repeat_ = 0;
  ppm_block_ = false;
  ppm_escape_ = 2;
  // The model object is kept but must be set up again by the next PPMd block header.
  if (ppm_) ppm_->invalidate();
  filter_types_.clear();
  filter_lengths_.clear();
  last_filter_ = 0;
  pending_.clear();
}

Status Rar29Decoder::start_member(bool solid) {
  if (!solid || !tables_read_) return read_tables();
  return Status();
}

Status Rar29Decoder::read_tables() {
  // Block headers are read after aligning the bit input.
  in_.align();
  if (in_.exhausted()) return corrupt("缺少哈夫曼表");
  uint32_t head = in_.peek16();
  if (head & 0x8000) {
    // The model is made once and reused by later PPMd blocks; a null result means PPMd is not
    // available here.
    if (!ppm_) ppm_ = make_rar29_ppm_model(ppm_cap_);
    if (!ppm_) return Error::unsupported("不支持的 RAR 压缩方法 PPMd（版本 29）");
    VX_TRY(ppm_->init(in_, ppm_escape_));
    // Only LZ tables count as read: a solid member after a PPMd block starts with a block
    // header of its own, which restarts the range coder.
    ppm_block_ = true;
    return Status();
  }
  ppm_block_ = false;
  prev_low_dist_ = low_dist_repeat_ = 0;
  if (!(head & 0x4000)) old_table_.fill(0);
  in_.skip(2);

  uint8_t bit_lengths[20];
  // A length of 15 is followed by a 4-bit count. A count of 0 means a real length of 15; otherwise
  // count + 2 zeros follow, so 15 then 3 gives 5 zeros. The --i undoes the loop's own step.
  for (unsigned i = 0; i < 20; ++i) {
    uint8_t len = uint8_t(in_.bits(4));
    if (len == 15) {
      unsigned zeros = in_.bits(4);
      if (zeros == 0) {
        bit_lengths[i] = 15;
      } else {
        zeros += 2;
        while (zeros-- > 0 && i < 20) bit_lengths[i++] = 0;
        --i;
      }
    } else {
      bit_lengths[i] = len;
    }
  }
  RarHuffman lengths_code;
  if (!lengths_code.build(bit_lengths, 20)) return corrupt("哈夫曼表无效");

  uint8_t table[kTableSize];
  // 0-15 are deltas mod 16 against old_table_. 16 and 17 repeat the previous length 3-10 or 11-138
  // times. 18 and 19 write that many zeros. Runs past the 404 entries are cut off.
  for (unsigned i = 0; i < kTableSize;) {
    if (in_.overrun()) return corrupt("哈夫曼表被截断");
    uint16_t sym = lengths_code.decode(in_);
    if (sym == RarHuffman::kInvalid) return corrupt("哈夫曼表无效");
    if (sym < 16) {
      table[i] = uint8_t((sym + old_table_[i]) & 15);
      ++i;
    } else if (sym < 18) {
      unsigned n = sym == 16 ? in_.bits(3) + 3 : in_.bits(7) + 11;
      if (i == 0) return corrupt("哈夫曼表无效");
      for (; n > 0 && i < kTableSize; --n, ++i) table[i] = table[i - 1];
    } else {
      unsigned n = sym == 18 ? in_.bits(3) + 3 : in_.bits(7) + 11;
      for (; n > 0 && i < kTableSize; --n) table[i++] = 0;
    }
  }
  if (in_.overrun()) return corrupt("哈夫曼表被截断");
  std::copy(table, table + kTableSize, old_table_.begin());
  if (!main_.build(table, kMainSyms) || !dist_.build(table + kMainSyms, kDistSyms) ||
      !low_dist_.build(table + kMainSyms + kDistSyms, kLowDistSyms) ||
      !rep_.build(table + kMainSyms + kDistSyms + kLowDistSyms, kRepSyms))
    return corrupt("哈夫曼表无效");
  tables_read_ = true;
  return Status();
}

Status Rar29Decoder::decode(uint64_t target) {
  // Each block decoder returns when its block ends, so this loop lets the other mode take over
  // after a switch.
  while (pos_ < target && !stream_end_) {
    if (ppm_block_) {
      VX_TRY(decode_ppm(target));
    } else {
      VX_TRY(decode_lz(target));
    }
  }
  return Status();
}

Status Rar29Decoder::decode_lz(uint64_t target) {
  while (pos_ < target) {
    if (in_.overrun()) return corrupt("压缩数据被截断");
    uint16_t sym = main_.decode(in_);
    if (sym < 256) {
      put(uint8_t(sym));
      continue;
    }
    // Symbols 271-298 are matches whose length comes from the same base and extra-bits tables as
    // 2.0, plus 3.
    if (sym >= 271) {
      sym -= 271;
      if (sym >= 28) return corrupt("长度编码无效");
      uint32_t len = kLenBase[sym] + 3;
      if (kLenBits[sym]) len += in_.bits(kLenBits[sym]);
      uint16_t ds = dist_.decode(in_);
      if (ds >= kDistSyms) return corrupt("距离编码无效");
      uint32_t dist = kDist.base[ds] + 1;
      unsigned nb = kDist.bits[ds];
      if (nb > 0) {
        // For distance codes above 9, the extra bits split in two: all but the low 4 are read
        // directly, and the low 4 come from low_dist_. For example, 6 extra bits read 2 raw bits
        // shifted left by 4. Low symbol 16 reuses the previous low value for this distance and the
        // next 15.
        if (ds > 9) {
          if (nb > 4) dist += in_.bits(nb - 4) << 4;
          if (low_dist_repeat_ > 0) {
            --low_dist_repeat_;
            dist += prev_low_dist_;
          } else {
            uint16_t low = low_dist_.decode(in_);
            if (low == 16) {
              low_dist_repeat_ = 15;
              dist += prev_low_dist_;
            } else if (low < 16) {
              dist += low;
              prev_low_dist_ = low;
            } else {
              return corrupt("距离编码无效");
            }
          }
        } else {
          dist += in_.bits(nb);
        }
      }
      // Long distances imply a longer match, as in 2.0: 1 more from 0x2000, 2 more from 0x40000.
      if (dist >= 0x2000) {
        ++len;
        if (dist >= 0x40000) ++len;
      }
      remember_dist(dist);
      last_length_ = len;
      copy_match(dist, len);
      continue;
    }
    if (sym == 256) {
      // End of a block: either new tables follow, or this member's stream ends here.
      uint32_t v = in_.peek16();
      // Bit 15 means new tables follow in this stream; only that one flag bit is consumed before
      // read_tables peeks again. Returning lets decode pick the mode the new block header chose.
      if (v & 0x8000) {
        in_.skip(1);
        tables_read_ = false;
        VX_TRY(read_tables());
        return Status();
      }
      in_.skip(2);
      // Otherwise the member ends here. If bit 14 is set, the next solid member must read fresh
      // tables.
      tables_read_ = !(v & 0x4000);
      stream_end_ = true;
      return Status();
    }
    if (sym == 257) {
      VX_TRY(read_filter_lz());
      continue;
    }
    if (sym == 258) {
      // Repeats the last match with the most recent distance; it does nothing before any match.
      if (last_length_ != 0) copy_match(old_dist_[0], last_length_);
      continue;
    }
    if (sym < 263) {
      // Symbols 259-262 reuse old distance idx and move it to the front. For example, 261 turns
      // [a,b,c,d] into [c,a,b,d]. Unlike new matches, the length gets no distance bonus.
      unsigned idx = sym - 259;
      uint32_t dist = old_dist_[idx];
      for (unsigned k = idx; k > 0; --k) old_dist_[k] = old_dist_[k - 1];
      old_dist_[0] = dist;
      uint16_t ls = rep_.decode(in_);
      if (ls >= kRepSyms) return corrupt("长度编码无效");
      uint32_t len = kLenBase[ls] + 2;
      if (kLenBits[ls]) len += in_.bits(kLenBits[ls]);
      last_length_ = len;
      copy_match(dist, len);
      continue;
    }
    // Symbols 263-270 are two-byte matches with a short coded distance.
    if (sym < 271) {
      unsigned idx = sym - 263;
      uint32_t dist = kShortBase[idx] + 1 + in_.bits(kShortBits[idx]);
      remember_dist(dist);
      last_length_ = 2;
      copy_match(dist, 2);
      continue;
    }
    return corrupt("符号无效");
  }
  return Status();
}

Status Rar29Decoder::decode_ppm(uint64_t target) {
  while (pos_ < target) {
    if (in_.overrun()) return corrupt("压缩数据被截断");
    int ch = ppm_->decode(in_);
    if (ch < 0) return corrupt("PPMd 数据无效");
    // Only the escape character starts a command; the byte after it selects the command.
    if (ch != ppm_escape_) {
      put(uint8_t(ch));
      continue;
    }
    int next = ppm_->decode(in_);
    if (next < 0) return corrupt("PPMd 数据无效");
    switch (next) {
      // 0 switches blocks; returning lets decode re-dispatch on the new header.
      case 0:
        VX_TRY(read_tables());
        return Status();
      case 2:
        stream_end_ = true;
        return Status();
      case 3:
        VX_TRY(read_filter_ppm());
        break;
      // The distance is three bytes, high first, plus 2, so 0x00 0x01 0x00 gives 258. The length
      // byte adds 32.
      case 4: {
        uint32_t dist = 0;
        for (int i = 0; i < 3; ++i) {
          int b = ppm_->decode(in_);
          if (b < 0) return corrupt("PPMd 数据无效");
          dist = (dist << 8) | uint32_t(b);
        }
        int len = ppm_->decode(in_);
        if (len < 0) return corrupt("PPMd 数据无效");
        copy_match(dist + 2, uint32_t(len) + 32);
        break;
      }
      // Repeats the previous byte: distance 1, with length byte + 4.
      case 5: {
        int len = ppm_->decode(in_);
        if (len < 0) return corrupt("PPMd 数据无效");
        copy_match(1, uint32_t(len) + 4);
        break;
      }
      // Any other value, including 1, stands for the escape character itself as a literal.
      default:
        put(uint8_t(ppm_escape_));
        break;
    }
  }
  return Status();
}

Status Rar29Decoder::read_filter_lz() {
  uint8_t first = uint8_t(in_.bits(8));
  // The low 3 bits give lengths 1-6 directly. A value of 7 means one more byte plus 7 (7-262), and
  // 8 means a 16-bit length.
  uint32_t len = (first & 7) + 1;
  if (len == 7)
    len = in_.bits(8) + 7;
  else if (len == 8)
    len = in_.bits(16);
  if (len == 0) return corrupt("过滤器记录无效");
  std::vector<uint8_t> code(len);
  for (uint32_t i = 0; i < len; ++i) {
    // Overrun is checked once per 256 bytes.
    if ((i & 255) == 0 && in_.overrun()) return corrupt("过滤器记录被截断");
    code[i] = uint8_t(in_.bits(8));
  }
  return add_filter(first, code);
}

Status Rar29Decoder::read_filter_ppm() {
  int first = ppm_->decode(in_);
  if (first < 0) return corrupt("PPMd 数据无效");
  uint32_t len = (uint32_t(first) & 7) + 1;
  if (len == 7) {
    int b = ppm_->decode(in_);
    if (b < 0) return corrupt("PPMd 数据无效");
    len = uint32_t(b) + 7;
  } else if (len == 8) {
    int b1 = ppm_->decode(in_);
    int b2 = ppm_->decode(in_);
    if (b1 < 0 || b2 < 0) return corrupt("PPMd 数据无效");
    // The two length bytes arrive high byte first.
    len = uint32_t(b1) * 256 + uint32_t(b2);
  }
  if (len == 0) return corrupt("过滤器记录无效");
  std::vector<uint8_t> code(len);
  for (uint32_t i = 0; i < len; ++i) {
    int b = ppm_->decode(in_);
    if (b < 0) return corrupt("PPMd 数据无效");
    code[i] = uint8_t(b);
  }
  return add_filter(uint8_t(first), code);
}

// A filter record: which program (new or seen before), where its block starts relative to
// the current position, how long it is, initial registers, and for a new program its code.
Status Rar29Decoder::add_filter(uint8_t first, const std::vector<uint8_t>& code) {
  RarFilterBits bits(code.data(), code.size());
  uint32_t which = last_filter_;
  // With bit 0x80 the record names its program. Number 0 forgets every program and pending block;
  // n selects program n-1. Without the bit, the last program is used again.
  if (first & 0x80) {
    which = bits.number();
    if (which == 0) {
      filter_types_.clear();
      filter_lengths_.clear();
      pending_.clear();
    } else {
      --which;
    }
  }
  if (which > filter_types_.size()) return corrupt("过滤器编号无效");
  last_filter_ = which;
  // An index equal to the table size defines a new program, whose code must follow in this record.
  bool is_new = which == filter_types_.size();
  if (is_new) {
    if (filter_types_.size() >= kMaxFilterPrograms) return corrupt("过滤器过多");
    filter_types_.push_back(RarFilterType::unknown);
    filter_lengths_.push_back(0);
  }
  // Drop finished entries before counting against the limit.
  std::erase_if(pending_, [](const Filter& f) { return !f.active; });
  if (pending_.size() >= kMaxPendingFilters) return corrupt("过滤器过多");

  Filter f;
  uint32_t start = bits.number();
  // Bit 0x40 adds 258 to the start offset, which counts from the current write position.
  if (first & 0x40) start += 258;
  f.start = pos_ + start;
  // Bit 0x20 gives the length explicitly and stores it for the program's later blocks.
  if (first & 0x20) {
    f.length = bits.number();
    filter_lengths_[which] = f.length;
  } else {
    f.length = filter_lengths_[which];
  }
  f.r[4] = f.length;
  if (first & 0x10) {
    // The 7-bit mask sits at the top of the next 16 bits; each set bit i brings an initial value
    // for r[i].
    uint32_t mask = bits.peek16() >> 9;
    bits.skip(7);
    for (unsigned i = 0; i < 7; ++i)
      if (mask & (1u << i)) f.r[i] = bits.number();
  }
  if (is_new) {
    uint32_t size = bits.number();
    // The program must fit below 64 KiB and lie within the record.
    if (size == 0 || size >= 0x10000 || bits.byte_pos() + size > code.size()) return corrupt("过滤器记录无效");
    std::vector<uint8_t> program(size);
    for (uint32_t i = 0; i < size; ++i) {
      program[i] = uint8_t(bits.peek16() >> 8);
      bits.skip(8);
    }
    filter_types_[which] = identify_rar_filter(program.data(), program.size());
  }
  f.type = filter_types_[which];
  if (bits.past_end()) return corrupt("过滤器记录被截断");
  pending_.push_back(f);
  return Status();
}

Status Rar29Decoder::run_filter(Filter& f, uint32_t& out_off, uint32_t& out_size) {
  if (f.type == RarFilterType::unknown) return corrupt("不支持的过滤器");
  // r[6] gets the member offset, the position the filter's addresses are taken relative to.
  f.r[6] = uint32_t(member_offset());
  if (!run_rar_filter(f.type, f.r, vm_mem_, out_off, out_size)) return corrupt("过滤器参数无效");
  // A filter that has run is marked done so flush never applies it twice.
  f.active = false;
  return Status();
}

Status Rar29Decoder::flush() {
  // Walks the pending blocks in order from the last byte already emitted.
  uint64_t written = flushed_;
  bool blocked = false;
  for (size_t i = 0; i < pending_.size(); ++i) {
    Filter& f = pending_[i];
    if (!f.active) continue;
    if (f.start < written) {
      f.active = false;  // its bytes have already gone out unfiltered: nothing to apply it to
      continue;
    }
    // A block starting at or past pos_ has not been reached yet; it stays pending.
    if (f.start >= pos_) continue;
    if (f.start > written) {
      emit_window(written, f.start);
      written = f.start;
    }
    // Stopping here holds back all later bytes, so nothing after an incomplete block leaves before
    // it is filtered.
    if (f.start + f.length > pos_) {
      blocked = true;  // the block is not complete yet
      break;
    }
    // Eight spare bytes are kept past the VM memory size.
    if (vm_mem_.size() < kRarVmMemSize + 8) vm_mem_.assign(kRarVmMemSize + 8, 0);
    uint32_t n = std::min(f.length, kRarVmMemSize);
    // The block may wrap around the ring window. For example, with a 4 MiB window, a block at
    // 0x3FFFF0 with n = 0x40 is copied as 0x10 bytes, then 0x30 from offset 0.
    for (uint32_t k = 0; k < n;) {
      size_t at = size_t(f.start + k) & mask_;
      uint32_t part = uint32_t(std::min<size_t>(n - k, win_.size() - at));
      std::memcpy(vm_mem_.data() + k, win_.data() + at, part);
      k += part;
    }
    uint32_t off = 0, size = 0;
    VX_TRY(run_filter(f, off, size));
    // Filters defined for the same block run one after another on the filtered bytes.
    while (i + 1 < pending_.size()) {
      Filter& next = pending_[i + 1];
      if (!next.active || next.start != f.start || next.length != size) break;
      std::memmove(vm_mem_.data(), vm_mem_.data() + off, size);
      VX_TRY(run_filter(next, off, size));
      ++i;
    }
    emit(vm_mem_.data() + off, size);
    // Output resumes after the whole block in the window, even when the filter returned a
    // different size.
    written = f.start + f.length;
  }
  // With no block waiting, everything decoded so far goes out unfiltered.
  if (!blocked) {
    emit_window(written, pos_);
    written = pos_;
  }
  flushed_ = written;
  // Finished entries are compacted only once the list grows past 64.
  if (pending_.size() > 64) std::erase_if(pending_, [](const Filter& f) { return !f.active; });
  return Status();
}

bool Rar29Decoder::drain() {
  // What follows the last byte of a member in a solid stream is the end-of-file mark, which
  // says whether the next member starts with new tables. Read up to it without output.
  uint64_t limit = decode_limit();
  while (!stream_end_ && pos_ < limit) {
    // The range coder reads ahead of the symbols it has decoded, so in a PPMd block only
    // running past the data ends the search; LZ symbols stop at the last real byte.
    if (ppm_block_ ? in_.overrun() : in_.exhausted()) break;
    // Decodes one byte at a time so the search can stop at the end mark or at any error. flushed_
    // is then set to pos_ so these bytes are never emitted.
    if (!decode(std::min(limit, pos_ + 1)).ok()) break;
  }
  flushed_ = pos_;
  return stream_end_;
}

}  // namespace vellox::codecs
