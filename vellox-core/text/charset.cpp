// Entry-name code pages. Legacy names are decoded the way web browsers decode them (the WHATWG
// Encoding Standard), so a name looks here as it looks everywhere else. ICU does the table work;
// the few places where ICU's tables and the browsers' disagree are patched below.
#include "text/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "text/name_guess.h"

namespace vellox {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One step of UTF-8 decoding at s[i]. An invalid sequence yields U+FFFD and consumes its maximal
// subpart, so the count of replacement characters matches browsers and other decoders.
struct Scalar {
  char32_t cp;
  size_t len;
  bool valid;
};

Scalar next_scalar(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the first continuation byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {0xFFFD, k, false};
    unsigned char t = b(i + k);
    if (t < lo || t > hi) return {0xFFFD, k, false};
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (t & 0x3F);
  }
  return {cp, k, true};
}

// UTF-16 as the WHATWG decoder reads it: unpaired surrogates and a dangling odd byte become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  char16_t lead = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    char16_t unit = big_endian ? static_cast<char16_t>(b0 << 8 | b1) : static_cast<char16_t>(b1 << 8 | b0);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t(lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      lead = 0;
      out += kReplacement;  // and the unit is read afresh below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF)
      lead = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF)
      out += kReplacement;
    else
      append_utf8(out, unit);
  }
  if (lead || i < bytes.size()) out += kReplacement;
  return out;
}

// windows-1252 as browsers define it: 0x80..0x9F per Microsoft's table, the five holes mapped to
// the C1 controls of the same value, everything else Latin-1.
std::string decode_windows1252(std::string_view bytes) {
  static constexpr std::array<char16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) append_utf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
  return out;
}

// Code page 437's upper half, as the original PC character set reads it.
constexpr const char* kCp437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  //
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  //
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  //
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  //
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  //
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  //
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  //
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0"};

// ---- ICU-backed decoders ----

enum class Legacy { gbk, shiftjis, big5, cp866, windows1251, koi8r, eucjp, euckr, ibm850, windows1250, count };

// ICU converter per code page, chosen as the closest to the WHATWG decoders:
// - gb18030: WHATWG's gbk decoder is the GB18030 decoder. ICU follows GB18030-2005, so two
//   differences are patched: a lone 0x80 is U+20AC, and A3 A0 is U+3000 (not private-use U+E5E5).
// - ibm-943_P15A-2003 (ICU's "windows-31j"/"Shift_JIS"): Microsoft's cp932, which is what WHATWG's
//   Shift_JIS index is. Patched: a lone 0x80 is U+0080, and single ASCII bytes are themselves
//   (ICU swaps 0x1A, 0x1C and 0x7F the IBM way).
// - ibm-1375_P100-2008 (ICU's "Big5-HKSCS"): WHATWG's Big5 index is Big5 with the HKSCS-2008 and
//   ETEN extensions; "windows-950" lacks both and maps 0x80 and 0xFF to characters. Patched: lead
//   bytes 0x81..0x86 (private use in ICU, unmapped in WHATWG), the four codes 88 62, 88 64,
//   88 A3, 88 A5 that WHATWG decodes to a letter with a combining mark, and the 32 codes below.
// - ibm-866_P100-1995 and ibm-5347_P100-1998 ("windows-1251"): single-byte Cyrillic tables equal to
//   WHATWG's IBM866 and windows-1251 indexes, except that WHATWG maps windows-1251's one hole (0x98)
//   to the C1 control of the same value: patched for every unmapped byte of 0x80..0x9F.
// - ibm-878_P100-1996 (KOI8-R), ibm-850_P100-1995 and ibm-5346_P100-1998 (windows-1250): equal to
//   WHATWG's KOI8-R, and to the IBM 850 and windows-1250 tables, with the same C1 patch.
// - euc-jp-2007: JIS X 0208 with JIS X 0212 behind 0x8F, as WHATWG's EUC-JP decoder reads it.
// - windows-949-2000: WHATWG's EUC-KR is Microsoft's cp949 (Unified Hangul Code), as this is.
constexpr const char* kConverterNames[] = {"gb18030",           "ibm-943_P15A-2003",  "ibm-1375_P100-2008",
                                           "ibm-866_P100-1995", "ibm-5347_P100-1998", "ibm-878_P100-1996",
                                           "euc-jp-2007",       "windows-949-2000",   "ibm-850_P100-1995",
                                           "ibm-5346_P100-1998"};

// HKSCS characters that ICU's table still maps to private use and WHATWG's Big5 index (like
// HKSCS-2004 and later) maps to the characters Unicode has since encoded. Sorted by the first column.
constexpr std::pair<char16_t, char16_t> kBig5PrivateUse[] = {
    {0xF303, 0x31C0}, {0xF304, 0x31C1}, {0xF305, 0x31C2}, {0xF306, 0x31C3}, {0xF307, 0x31C4}, {0xF309, 0x31C5},
    {0xF30C, 0x31C6}, {0xF30D, 0x31C7}, {0xF310, 0x31C8}, {0xF312, 0x31C9}, {0xF313, 0x31CA}, {0xF314, 0x31CB},
    {0xF315, 0x31CC}, {0xF317, 0x31CD}, {0xF318, 0x31CE}, {0xF34A, 0x23DA}, {0xF34B, 0x23DB}, {0xF57A, 0x9FA6},
    {0xF5A4, 0x9FA7}, {0xF5AB, 0x9FA8}, {0xF5CC, 0x9FA9}, {0xF5CE, 0x9FAA}, {0xF5D0, 0x9FAB}, {0xF5D5, 0x9FAC},
    {0xF5EC, 0x9FAD}, {0xF5ED, 0x9FAE}, {0xF5EF, 0x9FAF}, {0xF602, 0x9FB2}, {0xF61C, 0x9FB3}, {0xF7E5, 0x31CF},
    {0xF7EB, 0x9FB0}, {0xF7ED, 0x9FB1},
};
// What a lone 0x80 byte means in each code page (0: an error like any other).
constexpr char16_t kLone80[] = {0x20AC, 0x0080, 0, 0, 0, 0, 0, 0, 0, 0};

// Invalid or unmapped input: U+FFFD. Like the WHATWG decoders, an ASCII byte that only failed as
// the second byte of a pair is kept as itself.
void to_unicode_error(const void* context, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  char16_t lone80 = *static_cast<const char16_t*>(context);
  UChar out[2] = {0xFFFD, 0};
  int32_t n = 1;
  if (lone80 && length == 1 && static_cast<unsigned char>(units[0]) == 0x80) out[0] = lone80;
  if (length == 2 && static_cast<unsigned char>(units[1]) < 0x80) out[n++] = static_cast<unsigned char>(units[1]);
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, out, n, 0, err);
}

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
// The owner of every ICU converter opened here.
using Converter = std::unique_ptr<UConverter, CloseConverter>;

// Opens `name` with the error callback `configure` sets, or nothing when ICU or its data is
// missing (callers then decode without it rather than fail).
template <class Configure>
Converter open_converter(const char* name, Configure configure) {
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &err));
  if (U_FAILURE(err)) return nullptr;
  configure(c.get(), &err);
  if (U_FAILURE(err)) return nullptr;
  return c;
}

// Converters are not thread-safe; each thread keeps its own, opened on first use.
UConverter* converter(Legacy which) {
  thread_local std::array<Converter, static_cast<size_t>(Legacy::count)> cache;
  auto i = static_cast<size_t>(which);
  if (!cache[i]) {
    cache[i] = open_converter(kConverterNames[i], [i](UConverter* c, UErrorCode* err) {
      ucnv_setToUCallBack(c, to_unicode_error, &kLone80[i], nullptr, nullptr, err);
    });
    if (!cache[i]) return nullptr;
  }
  ucnv_reset(cache[i].get());
  return cache[i].get();
}

// Appends one decoded UTF-16 unit (or surrogate pair) at units[k], applying the patches above.
// Returns how many units were used.
size_t append_patched(std::string& out, Legacy which, std::string_view bytes, const std::vector<UChar>& units,
                      const std::vector<int32_t>& offsets, size_t k) {
  char16_t u = units[k];
  int32_t off = offsets[k];
  auto byte_at = [&](int64_t pos) -> int {
    return pos >= 0 && static_cast<size_t>(pos) < bytes.size() ? static_cast<unsigned char>(bytes[pos]) : -1;
  };
  if (byte_at(off) >= 0 && byte_at(off) < 0x80) {
    // A single ASCII byte is itself in every WHATWG decoder; ICU's cp932 swaps 0x1A, 0x1C and 0x7F.
    out += static_cast<char>(byte_at(off));
    return 1;
  }
  if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
    append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[k + 1] - 0xDC00));
    return 2;
  }
  bool single_byte = which == Legacy::cp866 || which == Legacy::windows1251 || which == Legacy::koi8r ||
                     which == Legacy::ibm850 || which == Legacy::windows1250;
  if (single_byte && u == 0xFFFD && byte_at(off) >= 0x80 && byte_at(off) < 0xA0) {
    append_utf8(out, static_cast<char32_t>(byte_at(off)));
    return 1;
  }
  if (which == Legacy::gbk && u == 0xE5E5 && byte_at(off) == 0xA3 && byte_at(off + 1) == 0xA0) {
    append_utf8(out, 0x3000);
    return 1;
  }
  // WHATWG's EUC-KR and EUC-JP indexes map nothing to private use; ICU gives their user-defined
  // rows (and cp949's lone 0xFF) private-use characters.
  const bool euc = which == Legacy::euckr || which == Legacy::eucjp;
  if ((euc && u >= 0xE000 && u <= 0xF8FF) ||
      (which == Legacy::big5 && u != 0xFFFD && byte_at(off) >= 0x81 && byte_at(off) <= 0x86)) {
    out += kReplacement;
    if (int trail = byte_at(off + 1); trail >= 0 && trail < 0x80) out += static_cast<char>(trail);
    return 1;
  }
  if (which == Legacy::big5 && byte_at(off) == 0x88) {
    int trail = byte_at(off + 1);
    char32_t base = trail == 0x62 || trail == 0x64 ? 0x00CA : trail == 0xA3 || trail == 0xA5 ? 0x00EA : 0;
    if (base) {
      append_utf8(out, base);
      append_utf8(out, trail == 0x62 || trail == 0xA3 ? 0x0304 : 0x030C);
      return 1;
    }
  }
  if (which == Legacy::big5 && u >= 0xE000 && u <= 0xF8FF) {
    auto it = std::lower_bound(std::begin(kBig5PrivateUse), std::end(kBig5PrivateUse), std::pair<char16_t, char16_t>(u, 0));
    if (it != std::end(kBig5PrivateUse) && it->first == u) u = it->second;
  }
  append_utf8(out, u);  // a lone surrogate cannot come out of these converters
  return 1;
}

std::string decode_multibyte(std::string_view bytes, Legacy which) {
  UConverter* cnv = converter(which);
  if (!cnv) return utf8_lossy(bytes);  // no ICU data: still never fail
  // Every input byte yields at most two UTF-16 units.
  std::vector<UChar> units(bytes.size() * 2 + 4);
  std::vector<int32_t> offsets(units.size());
  UChar* target = units.data();
  const char* source = bytes.data();
  UErrorCode err = U_ZERO_ERROR;
  ucnv_toUnicode(cnv, &target, units.data() + units.size(), &source, bytes.data() + bytes.size(), offsets.data(),
                 true, &err);
  if (U_FAILURE(err)) return utf8_lossy(bytes);
  units.resize(static_cast<size_t>(target - units.data()));
  std::string out;
  out.reserve(units.size() * 3);
  for (size_t k = 0; k < units.size();) k += append_patched(out, which, bytes, units, offsets, k);
  return out;
}

enum class Decoder {
  gbk, shiftjis, big5, windows1252, ibm437, cp866, windows1251, koi8r, eucjp, euckr, ibm850, windows1250
};

// A legacy decoder behind the byte-order-mark rule: a leading UTF-8 or UTF-16 mark overrides it.
std::string decode_legacy(std::string_view bytes, Decoder decoder) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (bytes.size() >= 3 && starts("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.size() >= 2 && starts("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.size() >= 2 && starts("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  switch (decoder) {
    case Decoder::gbk: return decode_multibyte(bytes, Legacy::gbk);
    case Decoder::shiftjis: return decode_multibyte(bytes, Legacy::shiftjis);
    case Decoder::big5: return decode_multibyte(bytes, Legacy::big5);
    case Decoder::cp866: return decode_multibyte(bytes, Legacy::cp866);
    case Decoder::windows1251: return decode_multibyte(bytes, Legacy::windows1251);
    case Decoder::koi8r: return decode_multibyte(bytes, Legacy::koi8r);
    case Decoder::eucjp: return decode_multibyte(bytes, Legacy::eucjp);
    case Decoder::euckr: return decode_multibyte(bytes, Legacy::euckr);
    case Decoder::ibm850: return decode_multibyte(bytes, Legacy::ibm850);
    case Decoder::windows1250: return decode_multibyte(bytes, Legacy::windows1250);
    case Decoder::ibm437: return ibm437_to_utf8(bytes);
    case Decoder::windows1252: break;
  }
  return decode_windows1252(bytes);
}

// WHATWG's gbk encoder: the two-byte GB18030 codes only, plus U+20AC as the single byte 0x80.
// Returns false when a character has no such form.
UConverter* gbk_encoder() {
  thread_local Converter encoder;
  if (!encoder) {
    encoder = open_converter("gb18030", [](UConverter* c, UErrorCode* err) {
      ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, err);
    });
  }
  return encoder.get();
}

bool encode_gbk(std::string_view name, std::string& out) {
  UConverter* cnv = gbk_encoder();
  bool ok = cnv != nullptr;
  UErrorCode err = U_ZERO_ERROR;
  for (size_t i = 0; ok && i < name.size();) {
    Scalar s = next_scalar(name, i);
    i += s.len;
    if (!s.valid || s.cp == 0xE5E5) {  // U+E5E5 is refused: A3 A0 decodes as U+3000
      ok = false;
    } else if (s.cp < 0x80) {
      out += static_cast<char>(s.cp);
    } else if (s.cp == 0x20AC) {
      out += '\x80';
    } else {
      UChar units[2];
      int32_t n = 0;
      if (s.cp >= 0x10000) {
        units[n++] = static_cast<UChar>(0xD7C0 + (s.cp >> 10));
        units[n++] = static_cast<UChar>(0xDC00 | (s.cp & 0x3FF));
      } else {
        units[n++] = static_cast<UChar>(s.cp);
      }
      char buf[8];
      err = U_ZERO_ERROR;
      ucnv_resetFromUnicode(cnv);
      int32_t len = ucnv_fromUChars(cnv, buf, sizeof buf, units, n, &err);
      if (U_FAILURE(err) || len != 2)
        ok = false;
      else
        out.append(buf, 2);
    }
  }
  return ok;
}

}  // namespace

bool has_high_byte(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return true;
  return false;
}

std::string_view charset_word(Charset charset) {
  switch (charset) {
    case Charset::autodetect: return "auto";
    case Charset::utf8: return "utf8";
    case Charset::gbk: return "gbk";
    case Charset::shiftjis: return "shiftjis";
    case Charset::big5: return "big5";
    case Charset::cp437: return "cp437";
    case Charset::ibm437: return "ibm437";
    case Charset::cp866: return "cp866";
    case Charset::windows1251: return "windows-1251";
    case Charset::koi8r: return "koi8r";
    case Charset::eucjp: return "eucjp";
    case Charset::euckr: return "euckr";
    case Charset::ibm850: return "ibm850";
    case Charset::windows1250: return "windows-1250";
    case Charset::windows1252: return "windows-1252";
  }
  return "auto";
}

std::string ibm437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else out += kCp437High[c - 0x80];
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Scalar s = next_scalar(bytes, i);
    if (!s.valid) return false;
    i += s.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    Scalar s = next_scalar(bytes, i);
    if (s.valid)
      out.append(bytes.substr(i, s.len));
    else
      out += kReplacement;
    i += s.len;
  }
  return out;
}

std::u32string utf8_scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Scalar s = next_scalar(text, i);
    out.push_back(s.cp);
    i += s.len;
  }
  return out;
}

double score(std::string_view utf8_text) {
  double total = 0.0;
  for (size_t i = 0; i < utf8_text.size();) {
    Scalar s = next_scalar(utf8_text, i);
    i += s.len;
    char32_t c = s.cp;
    if (c >= 0x4E00 && c <= 0x9FFF)
      total += 2.0;
    else if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF))
      total += 1.8;
    else if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E))
      total += 0.6;
    else if (c <= 0x1F)
      total -= 3.0;
    else if (c >= 0xE000 && c <= 0xF8FF)
      total -= 1.2;
    else if (c == 0xFFFD)
      total -= 3.5;
  }
  return total;
}

// One name alone, as its own archive: no host and no locale to lean on.
std::string auto_decode(std::string_view bytes) {
  if (!has_high_byte(bytes) || is_valid_utf8(bytes)) return std::string(bytes);
  NameHints alone{NameHost::unknown, LocaleScript::none};
  return read_name(bytes, guess_code_page({bytes}, alone));
}

std::string decode(std::string_view bytes, Charset charset) {
  if (!has_high_byte(bytes)) return std::string(bytes);
  switch (charset) {
    case Charset::autodetect: return auto_decode(bytes);
    case Charset::utf8: return utf8_lossy(bytes);
    case Charset::gbk: return decode_legacy(bytes, Decoder::gbk);
    case Charset::shiftjis: return decode_legacy(bytes, Decoder::shiftjis);
    case Charset::big5: return decode_legacy(bytes, Decoder::big5);
    case Charset::cp437: return decode_legacy(bytes, Decoder::windows1252);
    case Charset::ibm437: return decode_legacy(bytes, Decoder::ibm437);
    case Charset::cp866: return decode_legacy(bytes, Decoder::cp866);
    case Charset::windows1251: return decode_legacy(bytes, Decoder::windows1251);
    case Charset::koi8r: return decode_legacy(bytes, Decoder::koi8r);
    case Charset::eucjp: return decode_legacy(bytes, Decoder::eucjp);
    case Charset::euckr: return decode_legacy(bytes, Decoder::euckr);
    case Charset::ibm850: return decode_legacy(bytes, Decoder::ibm850);
    case Charset::windows1250: return decode_legacy(bytes, Decoder::windows1250);
    case Charset::windows1252: return decode_legacy(bytes, Decoder::windows1252);
  }
  return auto_decode(bytes);
}

std::string decode_entry_name(std::string_view bytes, bool utf8, Charset charset) {
  return utf8 ? utf8_lossy(bytes) : decode(bytes, charset);
}

std::string encode_name(std::string_view name, Charset charset) {
  if (charset != Charset::gbk || !has_high_byte(name)) return std::string(name);
  std::string out;
  if (!encode_gbk(name, out)) return std::string(name);  // never a partial or substituted name
  return out;
}

}  // namespace vellox
