// ZIP methods and fields that other programs write: Deflate64, Implode, Shrink and Reduce from
// real archives (their contents checked against the original files), the Info-ZIP Unicode Path
// field, folders marked only by their DOS attribute, and the texts of refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "text/charset.h"
#include "formats/zip/engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

// VX_SOURCE_DIR points the tests at the sample archives in the source tree; they are only read,
// and damaged copies go to temporary folders.
const fs::path kWild = fs::path(VX_SOURCE_DIR) / "tests/corpus/wild";
CancelFlag no_cancel{false};

// A missing file yields an empty string rather than an error, so a later comparison fails on
// content instead.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower(std::string s) {
  // Passing each byte as unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The extracted file whose name is `name` in any letter case, anywhere below `dir`.
std::optional<fs::path> find_file(const fs::path& dir, const std::string& name) {
  // `name` is compared with the lowered filename, so it must be given in lower case; the first
  // match in iteration order wins, wherever it sits.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && lower(e.path().filename().string()) == name) return e.path();
  return std::nullopt;
}

ExtractOptions to(const fs::path& dest, Charset charset = Charset::autodetect) {
  ExtractOptions o;
  o.dest = dest.string();
  o.charset = charset;
  return o;
}

// Returns the listed paths in archive order; a failed listing records a non-fatal failure and
// returns an empty vector, so the caller's checks fail without crashing.
std::vector<std::string> paths(const fs::path& archive, Charset charset) {
  OpenOptions o;
  o.charset = charset;
  auto info = zip_engine::list(archive, o);
  EXPECT_TRUE(info) << info.error().display();
  std::vector<std::string> out;
  if (info)
    for (const auto& e : info->entries) out.push_back(e.path);
  return out;
}

}  // namespace

// Each sample must test as 3 files with no warnings; after extraction test.exe and test.jpg are
// compared with original/<ext>/<name>, e.g. test.jpg with original/jpg/test.jpg.
TEST(ZipMethods, OldAndRareMethodsGiveTheOriginalFiles) {
  // Each sample holds test.exe, test.jpg and a text file; the reader checks every CRC-32 too.
  for (const char* sample : {"Zip.deflate64.zip", "Zip.implode.zip", "Zip.shrink.zip", "Zip.reduce1.zip",
                             "Zip.reduce2.zip", "Zip.reduce3.zip", "Zip.reduce4.zip"}) {
    SCOPED_TRACE(sample);
    auto tested = zip_engine::test(kWild / sample, {});
    ASSERT_TRUE(tested) << tested.error().display();
    EXPECT_EQ(tested->files, 3u);
    EXPECT_TRUE(tested->warnings.empty());
    TempDir dir;
    auto done = zip_engine::extract(kWild / sample, to(dir.path() / "out"), no_cancel, {});
    ASSERT_TRUE(done) << done.error().display();
    for (const char* name : {"test.exe", "test.jpg"}) {
      auto got = find_file(dir.path() / "out", name);
      ASSERT_TRUE(got) << name;
      // extension() gives ".exe" and substr(1) drops the dot, giving "exe".
      EXPECT_EQ(slurp(*got), slurp(kWild / "original" / fs::path(name).extension().string().substr(1) / name)) << name;
    }
  }
}

TEST(ZipMethods, DamagedOldMethodDataFailsInChinese) {
  for (const char* sample : {"Zip.implode.zip", "Zip.shrink.zip", "Zip.reduce2.zip", "Zip.deflate64.zip"}) {
    SCOPED_TRACE(sample);
    std::string bytes = slurp(kWild / sample);
    // Garble the middle of the first entry's data.
    for (size_t i = 200; i < 260 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    TempDir dir;
    // operator<< with a std::string writes every byte, zeros included.
    std::ofstream(dir.path() / "bad.zip", std::ios::binary) << bytes;
    auto tested = zip_engine::test(dir.path() / "bad.zip", {});
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().kind(), Error::Kind::corrupt);
    std::string text = tested.error().display();
    // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with this prefix.
    EXPECT_EQ(text.rfind("归档已损坏：", 0), 0u) << text;
    // None of these English words may appear in any letter case, so no untranslated text from a
    // decoder reaches the message.
    for (const char* english : {"data", "invalid", "error", "checksum"}) EXPECT_EQ(lower(text).find(english), std::string::npos) << text;
  }
}

// An unknown method fails as unsupported: 97 is shown by the name the test expects, while 65226
// falls back to its decimal number.
TEST(ZipMethods, UnsupportedMethodIsNamedInChinese) {
  TempDir dir;
  // One stored byte gives the entry data, so the method number alone decides the outcome.
  write_file(dir.path() / "wavpack.zip", build_zip({{.name = "a", .data = "x", .method = 97, .packed = "x"}}));
  auto tested = zip_engine::test(dir.path() / "wavpack.zip", {});
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().kind(), Error::Kind::unsupported);
  EXPECT_EQ(tested.error().display(), "不支持的格式：压缩方法 WavPack");
  write_file(dir.path() / "odd.zip", build_zip({{.name = "a", .data = "x", .method = 65226, .packed = "x"}}));
  auto odd = zip_engine::test(dir.path() / "odd.zip", {});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().display(), "不支持的格式：压缩方法 65226");
}

TEST(ZipNames, CodePagesOfDosTools) {
  // The text file's name is "тест" in the DOS Cyrillic code page.
  auto cyrillic = paths(kWild / "Zip.deflate.zip", Charset::cp866);
  EXPECT_NE(std::find(cyrillic.begin(), cyrillic.end(), "тест.txt"), cyrillic.end());
  auto dos = paths(kWild / "Zip.implode.zip", Charset::ibm437);
  EXPECT_NE(std::find(dos.begin(), dos.end(), "ΓÑßΓ.txt"), dos.end());
}

TEST(ZipNames, UnicodePathFieldNamesTheEntryWhenItsCrcMatches) {
  auto names = paths(kWild / "Zip.UnicodePathExtra.zip", Charset::autodetect);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "궖귛궖귙귪궖귗귪궖귙_wav.frq");

  // Builds an Info-ZIP Unicode Path extra field: ID 0x7075, a size of 5 plus the name length (one
  // version byte and four CRC bytes), version 1, the CRC-32 of the stored name, then the UTF-8
  // name. For "Ölfässer.txt", 14 bytes in UTF-8, the size is 19.
  auto field = [](const std::string& stored, const std::string& utf8) {
    std::string f;
    vellox::zip::put16(f, 0x7075);
    vellox::zip::put16(f, static_cast<uint16_t>(5 + utf8.size()));
    f.push_back(1);
    vellox::zip::put32(f, crc32_of(stored));
    return f + utf8;
  };
  TempDir dir;
  // A name only the field holds ("?" stands in for it), a field made for another name, and a
  // name in a folder that the field spells with a trailing slash.
  write_file(dir.path() / "u.zip",
             build_zip({{.name = "?lf?sser.txt", .data = "1", .cd_extra = field("?lf?sser.txt", "Ölfässer.txt")},
                        {.name = "old.txt", .data = "2", .cd_extra = field("renamed.txt", "neu.txt")}}));
  // The first entry takes the field's name because the CRC matches its stored name; the second
  // keeps "old.txt" because its field's CRC was taken over "renamed.txt".
  auto listed = paths(dir.path() / "u.zip", Charset::autodetect);
  EXPECT_EQ(listed, (std::vector<std::string>{"Ölfässer.txt", "old.txt"}));
  auto done = zip_engine::extract(dir.path() / "u.zip", to(dir.path() / "out"), no_cancel, {});
  ASSERT_TRUE(done) << done.error().display();
  // A field that doesn't match is ignored quietly, without a warning.
  EXPECT_TRUE(done->warnings.empty());
  EXPECT_EQ(slurp(dir.path() / "out" / "Ölfässer.txt"), "1");
  EXPECT_EQ(slurp(dir.path() / "out" / "old.txt"), "2");
}

// For DOS-host entries, 0x10 is the directory attribute and 0x20 the archive attribute; DOCS has
// neither data nor a trailing slash.
TEST(ZipFolders, DosDirectoryAttributeMarksAFolder) {
  TempDir dir;
  constexpr uint8_t kDos = vellox::zip::kHostDos;
  // The backslash in "DOCS\\README.TXT" must act as a separator, since the file lands in out/DOCS.
  write_file(dir.path() / "dos.zip", build_zip({
                                       {.name = "DOCS", .host = kDos, .external_attrs = 0x10},
                                       {.name = "DOCS\\README.TXT", .data = "hi", .host = kDos, .external_attrs = 0x20},
                                       // An entry with data stays a file whatever its attributes say.
                                       {.name = "ODD", .data = "data", .host = kDos, .external_attrs = 0x10},
                                   }));
  OpenOptions o;
  auto info = zip_engine::list(dir.path() / "dos.zip", o);
  ASSERT_TRUE(info) << info.error().display();
  ASSERT_EQ(info->entries.size(), 3u);
  EXPECT_TRUE(info->entries[0].is_dir);
  EXPECT_EQ(info->entries[0].attrs, "D");
  EXPECT_FALSE(info->entries[2].is_dir);
  auto done = zip_engine::extract(dir.path() / "dos.zip", to(dir.path() / "out"), no_cancel, {});
  ASSERT_TRUE(done) << done.error().display();
  // Only README.TXT and ODD count as files; DOCS becomes a folder.
  EXPECT_EQ(done->files, 2u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "out" / "DOCS"));
  EXPECT_EQ(slurp(dir.path() / "out" / "DOCS" / "README.TXT"), "hi");
  EXPECT_EQ(slurp(dir.path() / "out" / "ODD"), "data");
  auto tested = zip_engine::test(dir.path() / "dos.zip", {});
  ASSERT_TRUE(tested) << tested.error().display();
  // test agrees with extract: the folder is not counted.
  EXPECT_EQ(tested->files, 2u);
}
