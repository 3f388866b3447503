/*
 * Turns raw RAR 4 file and service header bytes into a Rar4FileHeader: fixed little-endian fields,
 * optional upper 32 bits of the sizes, the name, salt and modification time. Names go through
 * decode_rar4_unicode_name and utf16_to_utf8 when the Unicode flag and a zero separator are
 * present; otherwise a UTF-8 check picks between the bytes as they are and charset detection.
 * rar4_dos_time turns the packed DOS stamp into Unix seconds by way of days_from_civil.
 */
#include "formats/rar/rar4_headers.h"

#include "text/charset.h"

namespace vellox::rar {

namespace {

uint16_t le16(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
uint32_t le32(const char* p) {
  return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
         uint32_t(uint8_t(p[3])) << 24;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string utf16_to_utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate followed by a low one merges into one code point; any other surrogate
    // becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // an unpaired surrogate
    }
    append_utf8(out, c);
  }
  return out;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day falls last; e.g. 1970-01-01 becomes year 1969,
  // day-of-year 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

}  // namespace

std::optional<int64_t> rar4_dos_time(uint32_t dos) {
  if (dos == 0) return std::nullopt;
  // Seconds/2 sit in bits 0–4, minutes in 5–10, hours in 11–15, day in 16–20, month in 21–24 and
  // years since 1980 from bit 25; e.g. 0x00210000 is 1980-01-01 00:00.
  unsigned sec = (dos & 0x1F) * 2, min = (dos >> 5) & 0x3F, hour = (dos >> 11) & 0x1F;
  unsigned day = (dos >> 16) & 0x1F, month = (dos >> 21) & 0x0F;
  int64_t year = 1980 + ((dos >> 25) & 0x7F);
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + min * 60 + sec;
}

std::u16string decode_rar4_unicode_name(std::string_view plain, std::string_view enc) {
  std::u16string out;
  if (enc.empty()) return out;
  // Output is capped at the larger of 1024 units and the plain length plus one, which bounds the
  // runs that copy from the plain name.
  const size_t max = plain.size() + 1 > 1024 ? plain.size() + 1 : 1024;
  size_t pos = 0;
  // The first encoded byte is the high byte that opcodes 1 and 3 put above their low bytes.
  uint8_t high = uint8_t(enc[pos++]);
  unsigned flag_bits = 0;
  uint8_t flags = 0;
  auto byte_at = [&](size_t i) -> int { return i < enc.size() ? uint8_t(enc[i]) : -1; };
  while (pos < enc.size() && out.size() < max) {
    // Each flags byte gives four 2-bit opcodes, read from the top: 0 is one low byte, 1 is a low
    // byte with the high byte, 2 is two explicit bytes, and 3 is a run taken from the plain name.
    if (flag_bits == 0) {
      flags = uint8_t(enc[pos++]);
      flag_bits = 8;
    }
    switch (flags >> 6) {
      case 0: {
        int b = byte_at(pos++);
        if (b < 0) return out;
        out += char16_t(b);
        break;
      }
      case 1: {
        int b = byte_at(pos++);
        if (b < 0) return out;
        out += char16_t(b + (high << 8));
        break;
      }
      case 2: {
        int lo = byte_at(pos), hi = byte_at(pos + 1);
        if (lo < 0 || hi < 0) return out;
        out += char16_t(lo | (hi << 8));
        pos += 2;
        break;
      }
      default: {
        int len = byte_at(pos++);
        if (len < 0) return out;
        // With bit 7 set, (len&0x7F)+2 characters are taken from the plain name at the same
        // positions, each plus the correction mod 256 and with the high byte; e.g. len 0x81,
        // correction 1 and high 0x04 over "abc" give 0x0462, 0x0463, 0x0464.
        if (len & 0x80) {
          int correction = byte_at(pos++);
          if (correction < 0) return out;
          for (int n = (len & 0x7F) + 2; n > 0 && out.size() < max; --n) {
            size_t at = out.size();
            uint8_t p = at < plain.size() ? uint8_t(plain[at]) : 0;
            out += char16_t(((p + correction) & 0xFF) + (high << 8));
          }
        } else {
          // Otherwise len+2 plain bytes are copied unchanged, and positions past the plain name
          // give 0.
          for (int n = len + 2; n > 0 && out.size() < max; --n) {
            size_t at = out.size();
            out += char16_t(at < plain.size() ? uint8_t(plain[at]) : 0);
          }
        }
        break;
      }
    }
    flags = uint8_t(flags << 2);
    flag_bits -= 2;
  }
  return out;
}

std::optional<std::string> parse_rar4_file_header(std::string_view h, Rar4FileHeader& f) {
  // Fixed part: 7 bytes of block head, then 25 bytes of file fields.
  if (h.size() < 32) return "文件头过短";
  const char* p = h.data();
  // The CRC, type and head size bytes (0–2 and 5–6) are not read here.
  f.flags = le16(p + 3);
  f.packed_size = le32(p + 7);
  f.unpacked_size = le32(p + 11);
  f.host_os = uint8_t(p[15]);
  f.crc = le32(p + 16);
  f.dos_time = le32(p + 20);
  f.unpack_version = uint8_t(p[24]);
  f.method = uint8_t(p[25]);
  uint16_t name_size = le16(p + 26);
  f.attributes = le32(p + 28);
  size_t at = 32;
  // With kRar4Large, the upper 32 bits of both sizes follow the fixed part directly.
  if (f.flags & kRar4Large) {
    if (h.size() < at + 8) return "文件头过短";
    f.packed_size |= uint64_t(le32(p + at)) << 32;
    f.unpacked_size |= uint64_t(le32(p + at + 4)) << 32;
    at += 8;
  }
  if (h.size() < at + name_size) return "文件名超出文件头";
  std::string_view raw = h.substr(at, name_size);
  at += name_size;
  f.raw_name.assign(raw);
  size_t zero = raw.find('\0');
  // Unicode decoding needs the zero separator, and if it yields an empty name the plain-name path
  // below runs instead.
  if ((f.flags & kRar4Unicode) && zero != std::string_view::npos)
    f.name = utf16_to_utf8(decode_rar4_unicode_name(raw.substr(0, zero), raw.substr(zero + 1)));
  if (f.name.empty()) {
    std::string_view plain = raw.substr(0, zero);
    // With the Unicode flag but no encoded part the name is UTF-8; otherwise it is in the
    // creator's code page, which valid UTF-8 rarely is by accident.
    f.name = is_valid_utf8(plain) ? std::string(plain) : auto_decode(plain);
    // plain and legacy_name are set only on this path, so a name decoded from Unicode leaves them
    // at their defaults.
    f.legacy_name = !is_valid_utf8(plain);
    f.plain.assign(plain);
  }
  // The salt follows the name.
  if (f.flags & kRar4Salt) {
    if (h.size() < at + 8) return "文件头过短";
    std::array<uint8_t, 8> s;
    for (int i = 0; i < 8; ++i) s[i] = uint8_t(p[at + i]);
    f.salt = s;
    at += 8;
  }
  f.mtime = rar4_dos_time(f.dos_time);
  if ((f.flags & kRar4ExtTime) && h.size() >= at + 2) {
    // Extended times: four 4-bit records (mtime, ctime, atime, archive time). Only the
    // modification time matters here, and only its whole seconds: its base is the DOS time
    // above, its fraction bytes are skipped, and bit 2 of its record adds one second.
    uint16_t tf = le16(p + at);
    unsigned mode = tf >> 12;
    if (mode & 8) {
      if (f.mtime && (mode & 4)) *f.mtime += 1;
    }
  }
  // nullopt means success; f is filled field by field, so after a failure it holds part of the
  // header.
  return std::nullopt;
}

}  // namespace vellox::rar
