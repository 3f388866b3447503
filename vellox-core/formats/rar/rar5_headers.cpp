/*
 * Decodes RAR 5 header bodies through Rar5Fields, a cursor that reads vints, little-endian
 * integers and byte spans, and sets a failed flag that is never cleared instead of reading past
 * its end. parse_rar5_header reads the common fields and splits the body into type-specific fields
 * and a trailing extra area. parse_rar5_file and parse_rar5_crypt then take the same body with
 * that Rar5Header and read their own fields, and the file parser also walks the extra records.
 * Callers check failed after a group of reads rather than after each one.
 */
#include "formats/rar/rar5_headers.h"

#include <cstring>

namespace vellox::rar {

uint64_t Rar5Fields::vint() {
  uint64_t v = 0;
  // Each byte holds seven bits, lowest first, and its high bit is set while more bytes follow:
  // 0x96 0x01 gives 0x16 | 1 << 7 = 150. Bits past 64 are dropped.
  for (unsigned shift = 0; shift < 70; shift += 7) {
    if (p_ >= end_) { failed_ = true; return 0; }
    const uint8_t b = *p_++;
    if (shift < 64) v |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return v;
  }
  failed_ = true;  // more than ten bytes: not a number this format writes
  return 0;
}

uint8_t Rar5Fields::u8() {
  const uint8_t* b = bytes(1);
  return b ? b[0] : 0;
}

uint32_t Rar5Fields::u32() {
  const uint8_t* b = bytes(4);
  if (!b) return 0;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint64_t Rar5Fields::u64() {
  // The low word is read in its own statement so it is taken first; two u32 calls in one
  // expression have no fixed order of evaluation.
  const uint64_t lo = u32();
  return lo | uint64_t{u32()} << 32;
}

const uint8_t* Rar5Fields::bytes(size_t n) {
  if (failed_ || static_cast<size_t>(end_ - p_) < n) { failed_ = true; return nullptr; }
  const uint8_t* at = p_;
  p_ += n;
  return at;
}

RarResult<Rar5Header> parse_rar5_header(const uint8_t* body, size_t size) {
  Rar5Fields f(body, size);
  Rar5Header h;
  h.size = size;
  h.type = f.vint();
  h.flags = f.vint();
  uint64_t extra_size = 0;
  if (h.flags & kHasExtra) extra_size = f.vint();
  if (h.flags & kHasData) h.data_size = f.vint();
  if (f.failed()) return RarError::corrupt("truncated block header");
  h.body_offset = static_cast<size_t>(f.position() - body);
  // The extra area ends the body: with size 40, body_offset 6 and extra_size 10, it starts at 30.
  // The cursor never passes its end, so body_offset never exceeds size and the subtraction cannot
  // wrap.
  if (extra_size > size - h.body_offset) return RarError::corrupt("invalid extra area size");
  h.extra_offset = size - static_cast<size_t>(extra_size);
  return h;
}

namespace {

// Windows FILETIME (100 ns since 1601) to Unix seconds.
int64_t from_filetime(uint64_t ft) { return static_cast<int64_t>(ft / 10000000) - 11644473600LL; }

bool read_encryption(Rar5Fields& f, Rar5Encryption& e) {
  e.version = f.vint();
  const uint64_t flags = f.vint();
  e.has_check = flags & 0x0001;
  e.tweaked = flags & 0x0002;
  e.kdf_log = f.u8();
  const uint8_t* salt = f.bytes(16);
  if (salt) std::memcpy(e.salt.data(), salt, 16);
  return !f.failed();
}

void read_times(Rar5Fields& f, Rar5File& file) {
  const uint64_t flags = f.vint();
  // Bit 0x0002 marks a modification time. Bit 0x0001 stores it as 32-bit Unix seconds; otherwise
  // it is a 64-bit FILETIME.
  if (!(flags & 0x0002)) return;  // no modification time; creation and access times are not used
  if (flags & 0x0001) {
    const uint32_t t = f.u32();
    if (!f.failed()) file.mtime = static_cast<int64_t>(t);
  } else {
    const uint64_t ft = f.u64();
    if (!f.failed()) file.mtime = from_filetime(ft);
  }
}

}  // namespace

RarResult<Rar5File> parse_rar5_file(const uint8_t* body, const Rar5Header& h) {
  Rar5Fields f(body + h.body_offset, h.extra_offset - h.body_offset);
  Rar5File file;
  const uint64_t flags = f.vint();
  file.is_dir = flags & 0x0001;
  file.size_unknown = flags & 0x0008;
  file.unpacked_size = f.vint();
  file.attributes = f.vint();
  // A times record in the extra area overwrites this value.
  if (flags & 0x0002) file.mtime = static_cast<int64_t>(f.u32());
  if (flags & 0x0004) file.crc32 = f.u32();
  const uint64_t info = f.vint();
  file.host_os = f.vint();
  const uint64_t name_len = f.vint();
  // A length beyond what remains asks for one byte more than remains, so bytes fails instead of a
  // 64-bit length being cut to size_t.
  const uint8_t* name = f.bytes(name_len > f.remaining() ? f.remaining() + 1 : static_cast<size_t>(name_len));
  if (f.failed()) return RarError::corrupt("truncated file header");
  file.name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(name_len));

  // The info field holds the algorithm version in bits 0-5, the solid flag in bit 6, the method in
  // bits 7-9 and the dictionary size from bit 10.
  file.algo_version = static_cast<unsigned>(info & 0x3F);
  file.solid = info & 0x40;
  file.method = static_cast<unsigned>((info >> 7) & 7);
  if (file.algo_version == 0) {
    file.dictionary = uint64_t{0x20000} << ((info >> 10) & 0x0F);
  } else {
    // Later versions widen the exponent to five bits and add 1/32 steps above it.
    const unsigned exp = static_cast<unsigned>((info >> 10) & 0x1F);
    // Exponent 3 with fraction 5 gives 1 MiB + 5 × 32 KiB = 1184 KiB. From exponent 40 the base
    // stays at 2^57, so the shift cannot overflow.
    const uint64_t base = exp < 40 ? uint64_t{0x20000} << exp : uint64_t{1} << 57;
    file.dictionary = base + base / 32 * ((info >> 15) & 0x1F);
  }

  // The extra area: records of size, type and data.
  Rar5Fields extra(body + h.extra_offset, h.size - h.extra_offset);
  while (extra.remaining() > 0) {
    const uint64_t rec_size = extra.vint();
    if (extra.failed() || rec_size == 0 || rec_size > extra.remaining())
      return RarError::corrupt("invalid extra record");
    // The record gets its own cursor bounded by rec_size, and the outer cursor skips the whole
    // record. A record that is read only in part, or not at all, therefore leaves the next one
    // aligned.
    Rar5Fields rec(extra.position(), static_cast<size_t>(rec_size));
    (void)extra.bytes(static_cast<size_t>(rec_size));
    const uint64_t type = rec.vint();
    switch (type) {
      case 0x01: {  // encryption
        Rar5Encryption e;
        if (!read_encryption(rec, e)) return RarError::corrupt("invalid encryption record");
        // In a file record, the 16-byte IV follows the shared encryption fields.
        const uint8_t* iv = rec.bytes(16);
        if (!iv) return RarError::corrupt("invalid encryption record");
        std::memcpy(e.iv.data(), iv, 16);
        if (e.has_check) {
          const uint8_t* check = rec.bytes(12);
          if (!check) return RarError::corrupt("invalid encryption record");
          std::memcpy(e.check.data(), check, 12);
        }
        file.encryption = e;
        break;
      }
      case 0x02: {  // hash
        const uint64_t hash_type = rec.vint();
        const uint8_t* digest = rec.bytes(32);
        // Only hash type 0 is kept; a record too short for the digest is ignored rather than
        // failing the header.
        if (hash_type == 0 && digest) {
          std::array<uint8_t, 32> d;
          std::memcpy(d.data(), digest, 32);
          file.blake2 = d;
        }
        break;
      }
      case 0x03:
        read_times(rec, file);
        break;
      case 0x04:  // file version
        (void)rec.vint();
        file.version = rec.vint();
        break;
      case 0x05: {  // redirection
        const uint64_t kind = rec.vint();
        (void)rec.vint();  // flags: target is a folder
        const uint64_t len = rec.vint();
        const uint8_t* target = rec.bytes(len > rec.remaining() ? rec.remaining() + 1 : static_cast<size_t>(len));
        if (!target) return RarError::corrupt("invalid redirection record");
        // Kinds outside 1 to 5 are taken as a Unix symbolic link.
        file.redirect = kind >= 1 && kind <= 5 ? static_cast<Rar5Redirect>(kind) : Rar5Redirect::unix_symlink;
        file.redirect_target.assign(reinterpret_cast<const char*>(target), static_cast<size_t>(len));
        break;
      }
      default:
        break;  // version, owner, service data: not needed
    }
  }
  return file;
}

RarResult<Rar5Encryption> parse_rar5_crypt(const uint8_t* body, const Rar5Header& h) {
  Rar5Fields f(body + h.body_offset, h.extra_offset - h.body_offset);
  Rar5Encryption e;
  if (!read_encryption(f, e)) return RarError::corrupt("truncated encryption header");
  // The 12-byte check value is present only when the flags say so.
  if (e.has_check) {
    const uint8_t* check = f.bytes(12);
    if (!check) return RarError::corrupt("truncated encryption header");
    std::memcpy(e.check.data(), check, 12);
  }
  return e;
}

}  // namespace vellox::rar
