#include <gtest/gtest.h>

#include "text/charset.h"
#include "text/name_guess.h"

using namespace vellox;
using namespace std::string_literals;

namespace {
constexpr Charset kAll[] = {Charset::autodetect,  Charset::utf8,   Charset::gbk,   Charset::shiftjis,   Charset::big5,
                            Charset::cp437,       Charset::ibm437, Charset::cp866, Charset::windows1251, Charset::koi8r,
                            Charset::eucjp,       Charset::euckr,  Charset::ibm850, Charset::windows1250,
                            Charset::windows1252};
}

TEST(Decode, AsciiComesBackUnchangedUnderEveryCharset) {
  const std::string ascii("dir/read me\t\x01\x7f.txt");
  for (Charset c : kAll) EXPECT_EQ(decode(ascii, c), ascii);
}

TEST(Decode, AutoGuesses) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3\xA9", "é"},                         // valid UTF-8 wins although GBK reads it too
      {"\xD6\xD0\xCE\xC4", "中文"},               // GBK, score 4.0
      {"\xA4\xA4\xA4\xE5", "中文"},               // Big5 4.0 beats GBK's two hiragana (3.6)
      {"\xC3\xBD\xC4", "ﾃｽﾄ"},                    // GBK and Big5 fail on the last byte; Shift_JIS reads it whole
      {"caf\xE9", "café"},                       // every candidate fails: windows-1252
      {"\xFF\xFF", "ÿÿ"},
      {"\xFF\xFE", ""},                          // a bare UTF-16LE mark: empty everywhere
      {"\xFF\xFE" "a\0b\0"s, "ab"},               // the mark rule applies to the candidates
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(auto_decode(bytes), want);
  EXPECT_EQ(decode("\xD6\xD0\xCE\xC4", Charset::autodetect), "中文");
}

TEST(Decode, ExplicitChoices) {
  struct Case {
    std::string bytes;
    Charset charset;
    std::string want;
  };
  const Case cases[] = {
      {"\xD6\xD0\xCE\xC4", Charset::gbk, "中文"},
      {"\x80", Charset::gbk, "€"},                          // WHATWG gbk: lone 0x80 is the euro sign
      {"\xA3\xA0", Charset::gbk, "\u3000"},                  // not the private-use U+E5E5
      {"\x81\x30\x81\x30", Charset::gbk, "\u0080"},          // GB18030 four-byte form
      {"\xFF", Charset::gbk, "\uFFFD"},                      // an explicit choice never falls back
      {"\x81\x20", Charset::gbk, "\uFFFD "},                 // the ASCII byte after a bad lead survives
      {"\x83\x65\x83\x58\x83\x67", Charset::shiftjis, "テスト"},
      {"\x80\xA0\xB1", Charset::shiftjis, "\u0080\uFFFDｱ"},
      {"\xF0\x40", Charset::shiftjis, "\uE000"},             // user-defined area
      {"\x85\x40", Charset::shiftjis, "\uFFFD@"},            // unmapped pair: the ASCII byte survives
      {"\x1A\x1C\x7F\x83\x65", Charset::shiftjis, "\x1A\x1C\x7Fテ"},
      {"\x81\x41", Charset::big5, "\uFFFDA"},
      {"\xA4\xA4\xA4\xE5", Charset::big5, "中文"},
      {"\x87\x40\xC6\xA1", Charset::big5, "\u43F0①"},        // HKSCS and ETEN extensions
      {"\x88\x62\x88\xA5", Charset::big5, "\u00CA\u0304\u00EA\u030C"},
      {"\x88\x40\x8C\x43", Charset::big5, "\u31C0\u9FA6"},  // encoded by Unicode since, not private use
      {"\x80\x81\xA1", Charset::big5, "\uFFFD\uFFFD"},
      {"\x80\x81\x8D\x9F\xE9", Charset::cp437, "\u20AC\u0081\u008D\u0178é"},
      {"\xC3\xA9\xFF", Charset::utf8, "é\uFFFD"},
      {"\xEF\xBB\xBF" "a\xC3\xA9", Charset::utf8, "\uFEFFaé"},  // no mark handling for utf8
      {"\xEF\xBB\xBF\xC3\xA9", Charset::shiftjis, "é"},
      {"\xFE\xFF\x4E\x2D", Charset::big5, "中"},
      {"\xFF\xFE" "a\0b"s, Charset::gbk, "a\uFFFD"},          // odd byte left over
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, Charset::cp437, "😀"},
      {"\xFF\xFE\x00\xD8" "a\0"s, Charset::cp437, "\uFFFDa"},  // unpaired surrogate
      // DOS code pages: the real IBM 437 (cp437 stays windows-1252), and Cyrillic.
      {"\x81\x82\x83\xB0\xE1\xFF", Charset::ibm437, "üéâ░ß\u00A0"},
      {"\xE2\xA5\xE1\xE2.txt", Charset::cp866, "тест.txt"},
      {"\xF0\xF1\xFC\xFF", Charset::cp866, "Ёё№\u00A0"},
      {"\xF2\xE5\xF1\xF2\xA8\xB8\x98", Charset::windows1251, "тестЁё\u0098"},
      {"\xEF\xBB\xBF\xD0\xB6", Charset::cp866, "ж"},     // a byte-order mark still wins
      {"\xD4\xC5\xD3\xD4\xB3\x9A", Charset::koi8r, "тестЁ\u00A0"},
      {"\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\x8E\xB1\x8F\xB0\xA1", Charset::eucjp, "日本語のｱ丂"},  // JIS X 0212 too
      {"\xC7\xD1\xB1\xB9\x81\x41\xFF", Charset::euckr, "한국갂\uFFFD"},  // cp949's added syllables
      {"\xC6\xE5\xB5\x81", Charset::ibm850, "ãÕÁü"},
      {"\xB3\xBF\x9C\x81", Charset::windows1250, "łżś\u0081"},
      {"\x80\xE9", Charset::windows1252, "€é"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.bytes, c.charset), c.want) << "charset " << static_cast<int>(c.charset);
}

TEST(Score, Weights) {
  const std::pair<std::string, double> cases[] = {
      {"", 0.0},        {"abc", 0.0},   {"中文", 4.0},      {"あア", 3.6},  {"한", 1.8},
      {"、Ａ", 1.2},     {"\x01", -3.0}, {"\uE000", -1.2},  {"\uFFFD", -3.5}, {"中\uFFFD", -1.5},
  };
  for (const auto& [text, want] : cases) EXPECT_DOUBLE_EQ(score(text), want) << text;
}

TEST(DecodeEntryName, Utf8FlagOverridesCharset) {
  EXPECT_EQ(decode_entry_name("\xD6\xD0", true, Charset::gbk), "\uFFFD\uFFFD");
  EXPECT_EQ(decode_entry_name("\xD6\xD0", false, Charset::gbk), "中");
}

TEST(Utf8, ValidityAndLossyReplacement) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xF0\x9F\x98\x80", "😀"},
      {"\xF0\x9F\x98", "\uFFFD"},                 // one replacement for a cut-off sequence
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},     // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},     // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"a\xC3", "a\uFFFD"},
  };
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(utf8_lossy(bytes), want);
    EXPECT_EQ(is_valid_utf8(bytes), bytes == want);
  }
}

TEST(EncodeName, OnlyGbkChangesBytes) {
  EXPECT_EQ(encode_name("中文.txt", Charset::gbk), "\xD6\xD0\xCE\xC4.txt");
  EXPECT_EQ(encode_name("€\u3000", Charset::gbk), "\x80\xA1\xA1");
  EXPECT_EQ(encode_name("plain.txt", Charset::gbk), "plain.txt");
  // No GBK form for one character: the whole name stays UTF-8.
  for (const char* name : {"中😀", "\u0080", "\uE5E5", "é\xFF"}) EXPECT_EQ(encode_name(name, Charset::gbk), name);
  for (Charset c : {Charset::autodetect, Charset::utf8, Charset::shiftjis, Charset::big5, Charset::cp437, Charset::ibm437,
                    Charset::cp866, Charset::windows1251, Charset::koi8r, Charset::eucjp, Charset::euckr})
    EXPECT_EQ(encode_name("中文😀", c), "中文😀");
  const std::string name = "测试文件—α.txt";
  EXPECT_EQ(decode(encode_name(name, Charset::gbk), Charset::gbk), name);
}

// One archive, one code page: the names weigh together, the writer's system and the user's
// locale settle close calls, and a name that plainly belongs elsewhere is read where it belongs.
TEST(NameGuess, ArchivesReadInOneCodePage) {
  const NameHints none{NameHost::unknown, LocaleScript::none};
  // "Café" in IBM 437 reads as windows-1252 "Caf‚" alone; with other DOS names it is not alone.
  EXPECT_EQ(guess_code_page({"Caf\x82.txt", "Gr\x94\xE1" "e.doc"}, none), Charset::ibm437);
  EXPECT_EQ(guess_code_page({"Caf\xE9.txt", "na\xEFve.txt"}, none), Charset::windows1252);
  // 能芍乒 in Big5 against привет in DOS Cyrillic: the language's evidence, then the writer's system.
  EXPECT_EQ(guess_code_page({"\xAF\xE0\xA8\xA2\xA5\xE2.txt"}, {NameHost::dos, LocaleScript::none}), Charset::cp866);
  // A true tie (the same bytes are the same text in IBM 437 and 850): the candidates' order, or
  // the locale when it names one of them.
  EXPECT_EQ(guess_code_page({"\x82t\x82.txt"}, none), Charset::ibm437);
  EXPECT_EQ(guess_code_page({"\xD6\xD0\xCE\xC4"}, {NameHost::unknown, LocaleScript::hans}), Charset::gbk);
  EXPECT_EQ(guess_code_page({"abc", "\xC3\xA9"}, none), Charset::utf8);  // no legacy name at all

  // The archive is GBK; a Shift_JIS name among its names is plainly not, and reads as itself.
  const std::string gbk = "\xD6\xD0\xCE\xC4.txt", sjis = "\x95\x5C\x82\xBE\x82\xE6/\x8A\xBF\x8E\x9A.txt";
  EXPECT_EQ(guess_code_page({gbk, "\xB1\xA8\xB8\xE6.doc", sjis}, none), Charset::gbk);
  EXPECT_EQ(read_name(gbk, Charset::gbk), "中文.txt");
  EXPECT_EQ(read_name(sjis, Charset::gbk), "表だよ/漢字.txt");
  EXPECT_EQ(read_name("\xC3\xA9", Charset::gbk), "é");  // valid UTF-8 is never read again
  EXPECT_EQ(read_name("\xFF\xFF", Charset::gbk), "ÿÿ");  // undecodable in the archive's code page

  // The reader: chosen code pages decode as always; auto says what it settled on.
  NameReader chosen(Charset::cp437, none);
  EXPECT_EQ(chosen.read("\x80"), "€");
  EXPECT_EQ(chosen.charset(), Charset::cp437);
  NameReader guessed(Charset::autodetect, none);
  for (const std::string& raw : {std::string("plain.txt"), gbk, std::string("\xB1\xA8\xB8\xE6.doc")})
    guessed.add_evidence(raw);
  EXPECT_EQ(guessed.charset(), Charset::utf8);  // nothing read yet
  EXPECT_EQ(guessed.read("plain.txt"), "plain.txt");
  EXPECT_EQ(guessed.read(gbk), "中文.txt");
  EXPECT_EQ(guessed.charset(), Charset::gbk);
}
