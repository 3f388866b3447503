/*
 * Parses the 7z signature header, and a property-tagged header already in memory, into Header
 * records. A Cursor walks the bytes with a sticky failure flag. The read_* helpers follow the
 * header's nesting: pack info, unpack info (folders and their coder graphs), substreams, then
 * files info. After that, assign_streams gives each file with data the next substream's size and
 * CRC. An encoded header stops after its streams info, whose streams hold the real header. The
 * file also converts names between UTF-16LE and UTF-8 and names methods for messages.
 */
#include "formats/sevenz/headers.h"

#include <isa-l/crc.h>

#include <cstdio>
#include <cstring>

namespace vellox::sevenz {

namespace {

using K = ReaderError::Kind;

// Every structural failure becomes a corrupt error: a fixed prefix followed by the part named in
// `what`.
ReaderError bad(const char* what) { return ReaderError::of(K::corrupt, std::string("7z 头部损坏：") + what); }

// p[3] is widened before the shift, so bit 31 lands in an unsigned value rather than an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Reads the header's bytes; the first failure sticks and every later read yields zeros, so the
// parser checks `failed()` at its decision points instead of after every byte.
class Cursor {
 public:
  // Only views the bytes, so the span's storage must outlive the Cursor.
  explicit Cursor(std::span<const uint8_t> b) : b_(b) {}
  bool failed() const { return failed_; }
  size_t remaining() const { return b_.size() - pos_; }
  uint8_t byte() {
    if (pos_ >= b_.size()) return fail(), 0;
    return b_[pos_++];
  }
  // Decodes 7z's variable-length number. Each leading 1 bit of the first byte adds one
  // little-endian byte, and the first byte's remaining low bits become the top part. Example: 0x81
  // 0x23 reads 0x23, then stops at bit 0x40 and adds (0x81 & 0x3F) << 8, giving 0x123. A first
  // byte of 0xFF reads eight full bytes.
  uint64_t number() {
    uint8_t first = byte();
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) {
      if ((first & mask) == 0) return value | (static_cast<uint64_t>(first & (mask - 1)) << (8 * i));
      value |= static_cast<uint64_t>(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  uint32_t u32() {
    if (remaining() < 4) return fail(), 0;
    uint32_t v = le32(b_.data() + pos_);
    pos_ += 4;
    return v;
  }
  uint64_t u64() {
    if (remaining() < 8) return fail(), 0;
    uint64_t v = le64(b_.data() + pos_);
    pos_ += 8;
    return v;
  }
  std::span<const uint8_t> take(uint64_t n) {
    // The length is checked before subspan, so a huge n cannot push pos_ past the end.
    if (n > remaining()) return fail(), std::span<const uint8_t>();
    auto s = b_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // A count of items that each take at least `min_bytes` bytes: never more than what remains,
  // so a hostile count cannot make us allocate beyond the header's own size.
  uint64_t count(uint64_t min_bytes_per_item = 1) {
    uint64_t n = number();
    // A count above remaining() / min_bytes_per_item + 1 fails. For example, with 10 bytes left
    // and 2 per item, 6 passes and 7 fails. A zero min_bytes_per_item turns the check off.
    if (min_bytes_per_item && n > remaining() / min_bytes_per_item + 1) return fail(), 0;
    return n;
  }
  void fail() {
    failed_ = true;
    // Moving to the end makes remaining() zero, so every later read fails too and yields zeros.
    pos_ = b_.size();
  }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Reads bits most significant first, fetching a fresh byte every eight items. n == 0 reads
// nothing, and after a failure every bit is false.
std::vector<bool> bits(Cursor& c, uint64_t n) {
  std::vector<bool> v(n);
  uint8_t cur = 0, mask = 0;
  for (uint64_t i = 0; i < n; i++) {
    if (mask == 0) {
      cur = c.byte();
      mask = 0x80;
    }
    v[i] = (cur & mask) != 0;
    mask >>= 1;
  }
  return v;
}

std::vector<bool> all_or_bits(Cursor& c, uint64_t n) {
  // A nonzero "all defined" byte marks every item defined, with no bit vector following.
  if (c.byte() != 0) return std::vector<bool>(n, true);
  return bits(c, n);
}

// Reads one u32 per defined item. If the cursor fails partway, the remaining entries stay nullopt.
std::vector<std::optional<uint32_t>> digests(Cursor& c, uint64_t n) {
  auto defined = all_or_bits(c, n);
  std::vector<std::optional<uint32_t>> out(n);
  for (uint64_t i = 0; i < n && !c.failed(); i++)
    if (defined[i]) out[i] = c.u32();
  return out;
}

// Declares n pack streams starting at pack_pos. Without a kSize record, every size is 0.
bool read_pack_info(Cursor& c, StreamsInfo& s) {
  s.pack_pos = c.number();
  uint64_t n = c.count();
  if (c.failed()) return false;
  uint8_t id = c.byte();
  if (id == kSize) {
    s.pack_sizes.resize(n);
    for (auto& v : s.pack_sizes) v = c.number();
    id = c.byte();
  } else {
    s.pack_sizes.assign(n, 0);
  }
  while (id != kEnd && !c.failed()) {
    if (id == kCrc) {
      digests(c, n);  // pack stream CRCs: the unpacked data's CRCs are checked instead
    } else {
      // An unknown property is skipped as a size followed by that many bytes.
      c.take(c.number());
    }
    id = c.byte();
  }
  return !c.failed();
}

bool read_folder(Cursor& c, Folder& f) {
  // A folder holds at most 64 coders, and the count is also bounded by the bytes left, halved.
  uint64_t num_coders = c.count(2);
  if (c.failed() || num_coders == 0 || num_coders > 64) return false;
  f.coders.resize(num_coders);
  for (auto& coder : f.coders) {
    uint8_t flags = c.byte();
    if (flags & 0x80) return false;  // alternative methods: never written by any known tool
    // The flag byte's low four bits give the id length. 0x10 means explicit stream counts follow
    // (otherwise the defaults are 1 in, 1 out). 0x20 means properties follow.
    auto id = c.take(flags & 0x0F);
    coder.id.assign(id.begin(), id.end());
    if (flags & 0x10) {
      uint64_t in = c.number(), out = c.number();
      if (in == 0 || in > 32 || out == 0 || out > 32) return false;
      coder.num_in = static_cast<uint32_t>(in);
      coder.num_out = static_cast<uint32_t>(out);
    }
    if (flags & 0x20) {
      auto props = c.take(c.number());
      coder.props.assign(props.begin(), props.end());
    }
    if (c.failed()) return false;
  }
  uint64_t total_out = f.total_out(), total_in = f.total_in();
  if (total_out == 0) return false;
  // There are total_out - 1 bind pairs, each joining one coder input to an output. Both indices
  // must be in range.
  for (uint64_t i = 0; i + 1 < total_out; i++) {
    BindPair bp{c.number(), c.number()};
    if (bp.in_index >= total_in || bp.out_index >= total_out) return false;
    f.bind_pairs.push_back(bp);
  }
  if (total_in < f.bind_pairs.size() + 1) return false;
  // Inputs not fed by a bind pair read pack streams. Example: two chained 1-in/1-out coders give
  // total_in 2 and one bind pair, so one packed stream.
  uint64_t num_packed = total_in - f.bind_pairs.size();
  if (num_packed == 1) {
    // A single packed stream is not listed in the header; it is the first input that no bind pair
    // feeds.
    for (uint64_t i = 0; i < total_in; i++) {
      bool bound = false;
      for (auto& bp : f.bind_pairs) bound |= bp.in_index == i;
      if (!bound) {
        f.packed_streams.push_back(i);
        break;
      }
    }
    if (f.packed_streams.empty()) return false;
  } else {
    for (uint64_t i = 0; i < num_packed; i++) {
      uint64_t idx = c.number();
      if (idx >= total_in) return false;
      f.packed_streams.push_back(idx);
    }
  }
  return !c.failed();
}

bool read_unpack_info(Cursor& c, StreamsInfo& s) {
  // Requires kFolder, a bounded folder count, and a zero external byte.
  if (c.byte() != kFolder) return false;
  uint64_t n = c.count(2);
  if (c.failed() || c.byte() != 0) return false;  // external folders are not used by any writer
  s.folders.resize(n);
  uint64_t next_pack = 0;
  for (auto& f : s.folders) {
    if (!read_folder(c, f)) return false;
    // Folders take pack streams consecutively, so each one's first index is the running sum of the
    // streams before it.
    f.first_pack_stream = next_pack;
    next_pack += f.packed_streams.size();
  }
  // The folders must not need more pack streams than pack info declared.
  if (next_pack > s.pack_sizes.size()) return false;
  if (c.byte() != kCodersUnpackSize) return false;
  // The unpack sizes come after all folders' coders: one per coder output, in folder order.
  for (auto& f : s.folders) {
    f.unpack_sizes.resize(f.total_out());
    for (auto& v : f.unpack_sizes) v = c.number();
  }
  uint8_t id = c.byte();
  while (id != kEnd && !c.failed()) {
    if (id == kCrc) {
      // One optional CRC per folder, in folder order.
      auto d = digests(c, n);
      for (uint64_t i = 0; i < n && i < d.size(); i++) s.folders[i].crc = d[i];
    } else {
      c.take(c.number());
    }
    id = c.byte();
  }
  return !c.failed();
}

bool read_substreams(Cursor& c, StreamsInfo& s) {
  // Without kNumUnpackStream, each folder holds one substream.
  for (auto& f : s.folders) f.num_substreams = 1;
  uint8_t id = c.byte();
  if (id == kNumUnpackStream) {
    for (auto& f : s.folders) f.num_substreams = c.count();
    id = c.byte();
  }
  if (c.failed()) return false;
  uint64_t total = 0;
  for (auto& f : s.folders) {
    total += f.num_substreams;
    // Every substream size takes at least a byte, so this stops a huge total before sub_crcs is
    // sized by it.
    if (total > c.remaining() + s.folders.size() + 1) return false;  // sizes take a byte each
  }
  s.sub_sizes.clear();
  for (auto& f : s.folders) {
    if (f.num_substreams == 0) continue;
    // Example: a folder of 100 bytes with 3 substreams and listed sizes 30 and 50 gets a third
    // size of 20. Without kSize, every size but the last is 0, and the last takes the whole
    // folder. A folder with 0 substreams contributes nothing.
    uint64_t sum = 0, size = f.unpack_size();
    for (uint64_t i = 1; i < f.num_substreams; i++) {
      uint64_t v = id == kSize ? c.number() : 0;
      // sum never exceeds size, so size - sum cannot underflow.
      if (v > size - sum) return false;
      sum += v;
      s.sub_sizes.push_back(v);
    }
    s.sub_sizes.push_back(size - sum);
  }
  if (id == kSize) id = c.byte();
  // CRCs: known already for single-substream folders with a folder CRC; the rest are listed.
  uint64_t unknown = 0;
  for (auto& f : s.folders)
    if (!(f.num_substreams == 1 && f.crc)) unknown += f.num_substreams;
  s.sub_crcs.assign(total, std::nullopt);
  while (id != kEnd && !c.failed()) {
    if (id == kCrc) {
      auto d = digests(c, unknown);
      uint64_t k = 0, j = 0;
      for (auto& f : s.folders) {
        if (f.num_substreams == 1 && f.crc) {
          s.sub_crcs[j++] = f.crc;
        } else {
          // If the digest list came back short, the missing CRCs stay nullopt.
          for (uint64_t i = 0; i < f.num_substreams; i++) s.sub_crcs[j++] = k < d.size() ? d[k++] : std::nullopt;
        }
      }
    } else {
      c.take(c.number());
    }
    id = c.byte();
  }
  return !c.failed();
}

// Each section is optional but must come in this order, and the whole record must end with kEnd.
bool read_streams_info(Cursor& c, StreamsInfo& s) {
  uint8_t id = c.byte();
  bool have_sub = false;
  if (id == kPackInfo) {
    if (!read_pack_info(c, s)) return false;
    id = c.byte();
  }
  if (id == kUnpackInfo) {
    if (!read_unpack_info(c, s)) return false;
    id = c.byte();
  }
  if (id == kSubStreamsInfo) {
    if (!read_substreams(c, s)) return false;
    have_sub = true;
    id = c.byte();
  }
  // Without substream info, each folder is one substream that carries the folder's own size and
  // CRC.
  if (!have_sub) {
    for (auto& f : s.folders) {
      s.sub_sizes.push_back(f.unpack_size());
      s.sub_crcs.push_back(f.crc);
    }
  }
  return id == kEnd && !c.failed();
}

// Times and attributes: a defined-vector, the "external" byte, then fixed-size values.
template <class Set>
bool read_defined_values(Cursor& c, uint64_t n, size_t width, Set set) {
  auto defined = all_or_bits(c, n);
  // The external byte must be 0.
  if (c.byte() != 0) return false;
  for (uint64_t i = 0; i < n && !c.failed(); i++)
    if (defined[i]) set(i, width == 8 ? c.u64() : c.u32());
  return !c.failed();
}

// Each property is read through its own sub-cursor p. A property therefore cannot read past its
// declared size, and an over-read fails only p, which is then checked at the bottom of the loop.
bool read_files_info(Cursor& c, Header& h) {
  uint64_t n = c.count();
  if (c.failed()) return false;
  h.files.resize(n);
  // By default every file has data. empty_file and anti are indexed only among the empty-stream
  // files.
  std::vector<bool> empty_stream(n, false), empty_file, anti;
  uint64_t num_empty = 0;
  for (;;) {
    uint64_t type = c.number();
    if (c.failed()) return false;
    if (type == kEnd) break;
    uint64_t size = c.number();
    // The property's bytes are taken from c before dispatch, so unknown types are skipped whole.
    Cursor p(c.take(size));
    if (c.failed()) return false;
    switch (type) {
      case kEmptyStream:
        empty_stream = bits(p, n);
        num_empty = 0;
        for (bool b : empty_stream) num_empty += b;
        empty_file.assign(num_empty, false);
        anti.assign(num_empty, false);
        break;
      case kEmptyFile: empty_file = bits(p, num_empty); break;
      case kAnti: anti = bits(p, num_empty); break;
      case kName: {
        // Names must be inline (external byte 0). They follow one another as UTF-16LE, each ending
        // in a 00 00 unit at an even offset.
        if (p.byte() != 0) return false;
        h.has_names = true;
        for (auto& f : h.files) {
          size_t start = 0;
          auto rest = p.take(p.remaining());
          size_t end = start;
          while (end + 1 < rest.size() && !(rest[end] == 0 && rest[end + 1] == 0)) end += 2;
          // Running out of bytes before every file has a name also ends up here.
          if (end + 1 >= rest.size()) return false;  // a name without its terminator
          f.name = utf16le_to_utf8(rest.subspan(0, end));
          p = Cursor(rest.subspan(end + 2));
        }
        break;
      }
      case kMTime:
        if (!read_defined_values(p, n, 8, [&](uint64_t i, uint64_t v) { h.files[i].mtime = v; })) return false;
        break;
      case kWinAttributes:
        if (!read_defined_values(p, n, 4, [&](uint64_t i, uint64_t v) { h.files[i].attributes = uint32_t(v); }))
          return false;
        break;
      default: break;  // ctime, atime, start positions, dummies, comments: not needed
    }
    if (p.failed()) return false;
  }
  uint64_t e = 0;
  for (uint64_t i = 0; i < n; i++) {
    auto& f = h.files[i];
    f.has_stream = !empty_stream[i];
    if (!f.has_stream) {
      // An empty-stream entry is a directory unless kEmptyFile marks it as a file.
      f.is_dir = !(e < empty_file.size() && empty_file[e]);
      f.is_anti = e < anti.size() && anti[e];
      e++;
    }
    // The 0x10 attribute bit makes an empty-stream entry a directory even when kEmptyFile calls it
    // a file. Entries with data are unchanged.
    if (f.attributes && (*f.attributes & 0x10)) f.is_dir = f.is_dir || !f.has_stream;
  }
  return true;
}

// Gives each file with data its substream's size and CRC.
bool assign_streams(Header& h) {
  // Having fewer substreams than files with data fails, while extra substreams are ignored. Files
  // without data keep size 0.
  size_t sub = 0;
  for (auto& f : h.files) {
    if (!f.has_stream) continue;
    if (sub >= h.streams.sub_sizes.size()) return false;
    f.size = h.streams.sub_sizes[sub];
    f.crc = h.streams.sub_crcs.size() > sub ? h.streams.sub_crcs[sub] : std::nullopt;
    sub++;
  }
  return true;
}

}  // namespace

// Example: id bytes 03 01 01 give 0x030101, and an empty id gives 0. An id longer than 8 bytes
// yields all ones.
uint64_t Coder::method() const {
  uint64_t v = 0;
  for (uint8_t b : id) v = v << 8 | b;
  return id.size() > 8 ? ~0ull : v;
}

uint64_t Folder::total_in() const {
  uint64_t n = 0;
  for (auto& c : coders) n += c.num_in;
  return n;
}
uint64_t Folder::total_out() const {
  uint64_t n = 0;
  for (auto& c : coders) n += c.num_out;
  return n;
}
std::optional<uint64_t> Folder::main_out() const {
  // Returns the first output that no bind pair consumes, or nullopt when every output is bound.
  for (uint64_t i = 0; i < total_out(); i++) {
    bool bound = false;
    for (auto& bp : bind_pairs) bound |= bp.out_index == i;
    if (!bound) return i;
  }
  return std::nullopt;
}
uint64_t Folder::unpack_size() const {
  auto m = main_out();
  // Returns 0 when there is no main output or its size is missing.
  return m && *m < unpack_sizes.size() ? unpack_sizes[*m] : 0;
}
bool Folder::encrypted() const {
  for (auto& c : coders)
    if (c.method() == method::kAes) return true;
  return false;
}

// Layout: a 6-byte signature, a major version (which must be 0) and a minor version, then a CRC-32
// at offset 8. The CRC covers bytes 12..31, which hold the next header's offset, size and CRC.
std::optional<StartHeader> parse_start_header(std::span<const uint8_t, kSignatureHeaderSize> b, ReaderError& err) {
  if (std::memcmp(b.data(), kSignature, 6) != 0) {
    err = ReaderError::of(K::corrupt, "不是 7z 压缩包");
    return std::nullopt;
  }
  if (b[6] != 0) {
    err = ReaderError::of(K::unsupported_feature, "7z 版本 " + std::to_string(b[6]) + "." + std::to_string(b[7]));
    return std::nullopt;
  }
  if (crc32_gzip_refl(0, b.data() + 12, 20) != le32(b.data() + 8)) {
    err = bad("起始头 CRC 不符");
    return std::nullopt;
  }
  return StartHeader{le64(b.data() + 12), le64(b.data() + 20), le32(b.data() + 28)};
}

// Archive properties and additional streams are read only to get past them; files and streams go
// into out.header.
ReadResult<ParsedHeader> parse_header(std::span<const uint8_t> bytes, uint64_t max_entries) {
  Cursor c(bytes);
  ParsedHeader out;
  uint8_t id = c.byte();
  if (id == kEncodedHeader) {
    out.encoded = true;
    if (!read_streams_info(c, out.packed)) return bad("编码头");
    return out;
  }
  if (id != kHeader) return bad("未知的头类型");
  id = c.byte();
  if (id == kArchiveProperties) {
    // Archive properties are read as a type, then a size, then that many bytes, until a type of 0.
    for (uint64_t t = c.number(); t != 0 && !c.failed(); t = c.number()) c.take(c.number());
    id = c.byte();
  }
  if (id == kAdditionalStreamsInfo) {
    StreamsInfo ignored;
    if (!read_streams_info(c, ignored)) return bad("附加流");
    id = c.byte();
  }
  if (id == kMainStreamsInfo) {
    if (!read_streams_info(c, out.header.streams)) return bad("流信息");
    id = c.byte();
  }
  if (id == kFilesInfo) {
    // Reading from the copy leaves c in place. Only a readable count above max_entries gives
    // memory_limit; any other bad count fails later as damage.
    Cursor peek = c;  // a count the header itself cannot hold is damage, found below
    if (uint64_t n = peek.count(); !peek.failed() && n > max_entries)
      return ReaderError::of(K::memory_limit, "7z 头部声明了 " + std::to_string(n) + " 个条目，超出压缩包大小所能容纳的数量");
    if (!read_files_info(c, out.header)) return bad("文件信息");
    id = c.byte();
  }
  if (id != kEnd || c.failed()) return bad("头部结尾");
  if (!assign_streams(out.header)) return bad("文件数与数据流数不符");
  return out;
}

// A trailing odd byte is ignored.
std::string utf16le_to_utf8(std::span<const uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | cp >> 6);
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | cp >> 12);
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | cp >> 18);
      out += char(0x80 | (cp >> 12 & 0x3F));
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  };
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = b[i] | b[i + 1] << 8;
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      uint32_t lo = b[i + 2] | b[i + 3] << 8;
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

std::vector<uint8_t> utf8_to_utf16le(std::string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() * 2);
  auto put16 = [&](uint32_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    uint8_t c = s[i];
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      // The lead byte gives the sequence length and keeps its low 7 - need bits. Example: E4 B8 AD
      // gives 4, then 0x138, then 0x4E2D.
      size_t need = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      if (need && i + need <= s.size()) {
        uint32_t v = c & (0xFF >> (need + 1));
        bool ok = true;
        for (size_t k = 1; k < need; k++) {
          uint8_t cc = s[i + k];
          if ((cc & 0xC0) != 0x80) ok = false;
          v = v << 6 | (cc & 0x3F);
        }
        uint32_t min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
        // Overlong forms, surrogates, values above 0x10FFFF, bad continuation bytes and truncated
        // sequences become U+FFFD, consuming one byte.
        if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000)) {
          cp = v;
          len = need;
        }
      }
    }
    // Code points above the BMP are written as a high and low surrogate pair.
    if (cp >= 0x10000) {
      put16(0xD800 + ((cp - 0x10000) >> 10));
      put16(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put16(cp);
    }
    i += len;
  }
  return out;
}

std::string method_name(uint64_t id) {
  switch (id) {
    case method::kCopy: return "Copy";
    case method::kDelta: return "Delta";
    case method::kX86: return "BCJ";
    case method::kPpc: return "PPC";
    case method::kIa64: return "IA64";
    case method::kArm: return "ARM";
    case method::kArmt: return "ARMT";
    case method::kSparc: return "SPARC";
    case method::kArm64: return "ARM64";
    case method::kBcj2: return "BCJ2";
    case method::kLzma: return "LZMA";
    case method::kLzma2: return "LZMA2";
    case method::kPpmd: return "PPMD";
    case method::kDeflate: return "Deflate";
    case method::kDeflate64: return "Deflate64";
    case method::kBzip2: return "BZip2";
    case method::kAes: return "7zAES";
    case method::kRiscv: return "RISCV";
    case method::kZstd: return "Zstd";
    case method::kBrotli: return "Brotli";
    case method::kLz4: return "LZ4";
    case 0x04F71105: return "LZ5";
    case 0x04F71106: return "Lizard";
    default: break;
  }
  // Unknown ids are shown in uppercase hex after a fixed prefix; 24 bytes hold all 16 digits of a
  // 64-bit id.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(id));
  return std::string("方法 ") + buf;
}

}  // namespace vellox::sevenz
