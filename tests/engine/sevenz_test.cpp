// The 7z engine on archives it writes itself and on hand-made ones: listing, selection and
// order of extraction, warnings, error kinds, cancellation, and damaged or hostile input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>

#include "engine.h"
#include "formats/sevenz/errors.h"
#include "formats/sevenz/headers.h"
#include "formats/sevenz/reader.h"
#include "formats/sevenz/writer.h"
#include "formats/sevenz/engine.h"
#include "sevenz_test_util.h"
#include "util.h"

using namespace vellox;
using namespace sztest;

namespace {

// Helpers that call sevenz_engine directly, with defaults, and share cancel_ so that a progress
// callback can set it.
class SevenZip : public ::testing::Test {
 protected:
  Result<Summary> create(const fs::path& dest, std::vector<std::string> sources, uint8_t level = 5,
                         std::optional<std::string> password = std::nullopt, const ProgressSink& progress = {}) {
    CreateOptions o;
    o.dest = dest.string();
    o.sources = std::move(sources);
    o.format = Format::sevenz;
    o.level = level;
    o.password = std::move(password);
    return sevenz_engine::create(o, cancel_, progress);
  }
  Result<Summary> extract(const fs::path& archive, const fs::path& dest,
                          std::optional<std::vector<uint64_t>> entries = std::nullopt,
                          std::optional<std::string> password = std::nullopt, const ProgressSink& progress = {}) {
    ExtractOptions o;
    o.dest = dest.string();
    o.entries = std::move(entries);
    o.password = std::move(password);
    return sevenz_engine::extract(archive, o, cancel_, progress);
  }
  Result<ArchiveInfo> list(const fs::path& archive, std::optional<std::string> password = std::nullopt) {
    OpenOptions o;
    o.password = std::move(password);
    return sevenz_engine::list(archive, o);
  }

  // An archive written entry by entry through the writer, names exactly as given.
  fs::path handmade(const std::vector<std::pair<std::string, std::string>>& files) {
    // Always the same path, so a second call in one test overwrites the first archive.
    fs::path dest = scratch_ / "handmade.7z";
    auto out = FileWriter::create(dest);
    EXPECT_TRUE(out.ok());
    auto w = sevenz::Writer::start(*out, {});
    EXPECT_TRUE(w.ok());
    for (const auto& [name, data] : files) {
      // Every entry's data passes through one temporary file that is rewritten each time. The name
      // is passed through as given, so repeated or "../" names enter the archive unchanged.
      fs::path src = scratch_ / "content.tmp";
      write_file(src, data);
      auto in = FileReader::open(src);
      EXPECT_TRUE((*w)->add_file(name, src, *in).ok());
    }
    // finish writes the rest of the archive before the file itself is closed.
    EXPECT_TRUE((*w)->finish().ok());
    EXPECT_TRUE(out->close().ok());
    return dest;
  }

  Scratch scratch_;
  CancelFlag cancel_{false};
};

// Copies the error code into a std::string, so EXPECT_EQ compares text and not pointers.
std::string code(const Error& e) { return std::string(e.code()); }

}  // namespace

TEST_F(SevenZip, RoundTripListsWhatWasWrittenAndExtractsItByteExact) {
  fs::path src = scratch_ / "src";
  write_file(src / "text.txt", text_data(300000, 1));
  write_file(src / "sub/noise.bin", noise(70000, 2));
  write_file(src / "sub/中文 名字.txt", "你好\n");
  write_file(src / "empty.txt", "");
  fs::create_directories(src / "empty_dir");
  ::chmod((src / "sub/noise.bin").c_str(), 0444);
  // The access time and the modification time, which has half a second on top. The listing reports
  // the whole second, 1600000000.
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 500000000}};
  ::utimensat(AT_FDCWD, (src / "text.txt").c_str(), times, 0);

  for (uint8_t level : {0, 1, 5, 12}) {
    SCOPED_TRACE(int(level));
    fs::path archive = scratch_ / ("out" + std::to_string(level) + ".7z");
    auto made = create(archive, {src.string()}, level);
    ASSERT_TRUE(made.ok()) << made.error().display();
    // Four files: text.txt, noise.bin, the Chinese name and empty.txt.
    EXPECT_EQ(made->files, 4u);
    // "你好\n" is 7 bytes in UTF-8: two 3-byte characters and the newline.
    EXPECT_EQ(made->bytes, 300000u + 70000u + 7u);

    auto info = list(archive);
    ASSERT_TRUE(info.ok()) << info.error().display();
    std::map<std::string, Entry> by_path;
    for (auto& e : info->entries) by_path[e.path] = e;
    // Seven entries: src, src/sub and src/empty_dir, plus the four files.
    ASSERT_EQ(by_path.size(), 7u);
    EXPECT_TRUE(by_path["src"].is_dir);
    EXPECT_TRUE(by_path["src/empty_dir"].is_dir);
    EXPECT_EQ(by_path["src/empty_dir"].attrs, "D");
    EXPECT_EQ(by_path["src/text.txt"].crc, crc_of(text_data(300000, 1)));
    EXPECT_EQ(by_path["src/text.txt"].modified, 1600000000);
    EXPECT_EQ(by_path["src/sub/noise.bin"].attrs, "RA");
    EXPECT_EQ(by_path["src/sub/中文 名字.txt"].name, "中文 名字.txt");
    EXPECT_EQ(by_path["src/empty.txt"].size, 0u);
    EXPECT_FALSE(by_path["src/empty.txt"].crc.has_value());
    // Level 0 stores the data, so the packed size equals the file size. The repetitive text packs
    // far below it otherwise.
    if (level == 0) EXPECT_EQ(by_path["src/text.txt"].compressed, 300000u);
    else EXPECT_LT(by_path["src/text.txt"].compressed, 100000u);
    EXPECT_EQ(by_path["src/text.txt"].method, level == 0 ? "Copy" : "LZMA2");
    EXPECT_EQ(by_path["src/empty.txt"].method, "");  // no data, no block
    EXPECT_EQ(by_path["src/empty_dir"].method, "");

    fs::path out = scratch_ / ("x" + std::to_string(level));
    auto x = extract(archive, out);
    ASSERT_TRUE(x.ok()) << x.error().display();
    EXPECT_EQ(x->files, 4u);
    EXPECT_EQ(read_file(out / "src/text.txt"), text_data(300000, 1));
    EXPECT_EQ(read_file(out / "src/sub/noise.bin"), noise(70000, 2));
    EXPECT_EQ(read_file(out / "src/sub/中文 名字.txt"), "你好\n");
    EXPECT_TRUE(fs::is_regular_file(out / "src/empty.txt"));
    EXPECT_EQ(fs::file_size(out / "src/empty.txt"), 0u);
    EXPECT_TRUE(fs::is_directory(out / "src/empty_dir"));
  }
}

TEST_F(SevenZip, PasswordProtectsDataAndNames) {
  write_file(scratch_ / "secret.txt", text_data(5000, 3));
  fs::path archive = scratch_ / "locked.7z";
  // The password is not ASCII, so it must encode the same way when encrypting and when opening.
  ASSERT_TRUE(create(archive, {(scratch_ / "secret.txt").string()}, 5, "pässword").ok());

  auto none = list(archive);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(code(none.error()), "password_required");
  auto wrong = list(archive, "wrong");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(code(wrong.error()), "wrong_password");
  auto right = list(archive, "pässword");
  ASSERT_TRUE(right.ok()) << right.error().display();
  ASSERT_EQ(right->entries.size(), 1u);
  EXPECT_TRUE(right->entries[0].encrypted);
  EXPECT_TRUE(right->encrypted);

  // The method lists the whole coder chain: LZMA2 under 7zAES.
  EXPECT_EQ(right->entries[0].method, "LZMA2 7zAES");

  auto x = extract(archive, scratch_ / "out", std::nullopt, "pässword");
  ASSERT_TRUE(x.ok()) << x.error().display();
  EXPECT_EQ(read_file(scratch_ / "out/secret.txt"), text_data(5000, 3));

  // An empty password is a password: it encrypts, and it opens.
  fs::path empty_pw = scratch_ / "empty_pw.7z";
  // An empty password must still encrypt: listing without one fails, and listing with "" works.
  ASSERT_TRUE(create(empty_pw, {(scratch_ / "secret.txt").string()}, 1, "").ok());
  EXPECT_EQ(code(list(empty_pw).error()), "password_required");
  EXPECT_TRUE(list(empty_pw, "").ok());
}

// With the names left plain, the archive lists without the password (7-Zip agrees) and only the
// file data needs it.
TEST_F(SevenZip, PasswordCanLeaveNamesPlain) {
  write_file(scratch_ / "名单.txt", text_data(5000, 4));
  fs::path archive = scratch_ / "plain_names.7z";
  CreateOptions o;
  o.dest = archive.string();
  o.sources = {(scratch_ / "名单.txt").string()};
  o.format = Format::sevenz;
  o.password = "pw";
  o.encrypt_names = false;
  ASSERT_TRUE(sevenz_engine::create(o, cancel_, {}).ok());

  auto listed = list(archive);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].path, "名单.txt");
  EXPECT_TRUE(listed->entries[0].encrypted);
  EXPECT_TRUE(listed->encrypted);
  EXPECT_EQ(code(extract(archive, scratch_ / "none").error()), "password_required");
  EXPECT_EQ(code(extract(archive, scratch_ / "wrong", std::nullopt, "nope").error()), "wrong_password");
  ASSERT_TRUE(extract(archive, scratch_ / "out", std::nullopt, "pw").ok());
  EXPECT_EQ(read_file(scratch_ / "out/名单.txt"), text_data(5000, 4));
  if (have_tool("7zz")) {
    EXPECT_NE(capture("7zz l -bd -p " + shell_quote(archive.string())).find("名单.txt"), std::string::npos);
    EXPECT_EQ(capture("7zz e -so -bd -ppw " + shell_quote(archive.string())), text_data(5000, 4));
  }
}

TEST_F(SevenZip, SelectionIsByIndexInArchiveOrder) {
  // Five entries, and b.txt appears twice, at indices 1 and 4.
  fs::path archive = handmade({{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d.txt", "D"}, {"b.txt", "B2"}});
  std::vector<std::string> order;
  // The callback reports the same name many times, so only a change of name is recorded.
  auto seen = [&](Progress p) {
    if (order.empty() || order.back() != p.current) order.push_back(p.current);
  };
  // The request is {3, 0}, yet a.txt comes out first: extraction follows archive order, not the
  // order of the request.
  auto x = extract(archive, scratch_ / "o1", std::vector<uint64_t>{3, 0}, std::nullopt, seen);
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(order, (std::vector<std::string>{"a.txt", "d.txt"}));
  EXPECT_EQ(x->files, 2u);

  // A repeated index extracts its entry once.
  auto twice = extract(archive, scratch_ / "o2", std::vector<uint64_t>{2, 2});
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->files, 1u);
  // The archive has only five entries, so index 99 is an error for the whole call.
  EXPECT_EQ(extract(archive, scratch_ / "o2", std::vector<uint64_t>{99}).error().text(), "压缩包中没有指定的条目");

  // Of two entries named b.txt, the one chosen comes out, and only it.
  for (uint64_t chosen : {1u, 4u}) {
    fs::path dest = scratch_ / ("o3-" + std::to_string(chosen));
    auto same = extract(archive, dest, std::vector<uint64_t>{chosen});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->files, 1u);
    // Only the chosen copy is written, under its plain name, with no numbered twin beside it.
    EXPECT_EQ(read_file(dest / "b.txt"), chosen == 1 ? "B" : "B2");
    EXPECT_FALSE(fs::exists(dest / "b (1).txt"));
  }
}

TEST_F(SevenZip, UnsafeNamesAndPathConflictsAreWarnings) {
  fs::path archive = handmade({{"../x", "evil"}, {"ok/y", "fine"}, {"blocked/z", "z"}});
  // Entry 0 would escape dest and is skipped with a warning; entry 1 is written.
  auto x = extract(archive, scratch_ / "dest", std::vector<uint64_t>{0, 1});
  ASSERT_TRUE(x.ok()) << x.error().display();
  EXPECT_EQ(x->files, 1u);
  ASSERT_EQ(x->warnings.size(), 1u);
  EXPECT_EQ(x->warnings[0].rfind("跳过不安全路径 ../x: 不安全的路径：", 0), 0u) << x->warnings[0];
  // scratch_/x is where ../x would land from scratch_/dest.
  EXPECT_FALSE(fs::exists(scratch_ / "x"));

  // A plain file where a folder must go skips that entry alone, with a warning naming it.
  write_file(scratch_ / "dest2/blocked", "in the way");
  // blocked/z needs a folder named blocked, but a file is already there.
  auto blocked = extract(archive, scratch_ / "dest2", std::vector<uint64_t>{2});
  ASSERT_TRUE(blocked.ok()) << blocked.error().display();
  EXPECT_EQ(blocked->warnings, std::vector<std::string>{"跳过路径冲突的条目 blocked/z：blocked 不是目录"});
}

TEST_F(SevenZip, CancellationIsReportedAsCancelled) {
  write_file(scratch_ / "big.txt", text_data(3 << 20, 4));
  fs::path archive = scratch_ / "big.7z";
  ASSERT_TRUE(create(archive, {(scratch_ / "big.txt").string()}, 1).ok());
  // Cancels at the first progress report, well before the 3 MiB file is done.
  auto x = extract(archive, scratch_ / "out", std::nullopt, std::nullopt, [&](Progress) { cancel_ = true; });
  ASSERT_FALSE(x.ok());
  EXPECT_EQ(code(x.error()), "cancelled");

  cancel_ = false;
  auto made = create(scratch_ / "again.7z", {(scratch_ / "big.txt").string()}, 1, std::nullopt,
                     [&](Progress) { cancel_ = true; });
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(code(made.error()), "cancelled");
  // A cancelled create must leave no archive behind.
  EXPECT_FALSE(fs::exists(scratch_ / "again.7z"));
  // Cancelled once every byte is read, while the last blocks are still being compressed.
  cancel_ = false;
  // Cancels only once every file has been read, so the cancel arrives while compression is still
  // running.
  auto late = create(scratch_ / "late.7z", {(scratch_ / "big.txt").string()}, 9, std::nullopt,
                     [&](Progress p) { cancel_ = cancel_ || p.files_done == p.files_total; });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(code(late.error()), "cancelled");
  EXPECT_FALSE(fs::exists(scratch_ / "late.7z"));
  // No temporary file may stay behind in scratch_; only its top level is checked.
  for (const auto& e : fs::directory_iterator(scratch_.path()))
    EXPECT_EQ(e.path().filename().string().find(".vellox-tmp-"), std::string::npos) << e.path();
}

TEST_F(SevenZip, CreationRefusesMissingSourcesAndLeavesNothing) {
  auto made = create(scratch_ / "x.7z", {(scratch_ / "missing").string()});
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().display(), "源文件不存在：" + (scratch_ / "missing").string());
  EXPECT_FALSE(fs::exists(scratch_ / "x.7z"));
  write_file(scratch_ / "in/a", "a");
  // The destination lies inside its own source folder; this is refused with code "other".
  auto inside = create(scratch_ / "in/out.7z", {(scratch_ / "in").string()});
  ASSERT_FALSE(inside.ok());
  EXPECT_EQ(code(inside.error()), "other");
}

TEST(SevenZipErrors, ReaderErrorsConvertByKindNeverByWords) {
  using sevenz::ReaderError;
  using K = ReaderError::Kind;
  // Wraps a reader error of kind k, with optional text, and converts it.
  auto conv = [](K k, std::string t = {}) { return sevenz::to_engine_error(ReaderError::of(k, t)); };
  EXPECT_EQ(conv(K::unsupported_method, "LZ4").display(), "不支持的格式：LZ4");
  EXPECT_EQ(code(conv(K::memory_limit, "x")), "limit");
  EXPECT_EQ(code(conv(K::password_required)), "password_required");
  EXPECT_EQ(code(conv(K::maybe_bad_password)), "wrong_password");
  EXPECT_EQ(code(conv(K::cancelled)), "cancelled");
  // A damaged entry whose name mentions a password is still damage.
  EXPECT_EQ(conv(K::corrupt, "CRC 校验失败：password.txt").display(), "归档已损坏：CRC 校验失败：password.txt");
  // Only the kind decides the result: text about a password under K::other still converts to
  // corrupt.
  EXPECT_EQ(code(conv(K::other, "Wrong PASSWORD given")), "corrupt");
  EXPECT_EQ(conv(K::other, "Broken Block").display(), "归档已损坏：Broken Block");
}

// ---- damaged and hostile input ----

namespace {

// A header with one file whose data is one folder described by `folder` (raw folder bytes) and
// `sizes` (the coders' unpack sizes).
std::vector<uint8_t> one_folder_header(const Bytes& folder, std::vector<uint64_t> sizes, uint64_t pack_size,
                                       const Bytes& substreams = {}) {
  // Builds the header in order: one pack stream at offset 0 of pack_size bytes; one folder given
  // inline, with its unpack sizes; optional substream info; then one file named "f".
  Bytes h;
  h.byte(sevenz::kHeader).byte(sevenz::kMainStreamsInfo);
  h.byte(sevenz::kPackInfo).number(0).number(1).byte(sevenz::kSize).number(pack_size).byte(sevenz::kEnd);
  h.byte(sevenz::kUnpackInfo).byte(sevenz::kFolder).number(1).byte(0);
  h.v.insert(h.v.end(), folder.v.begin(), folder.v.end());
  h.byte(sevenz::kCodersUnpackSize);
  for (auto s : sizes) h.number(s);
  h.byte(sevenz::kEnd);
  h.v.insert(h.v.end(), substreams.v.begin(), substreams.v.end());
  h.byte(sevenz::kEnd);
  h.byte(sevenz::kFilesInfo).number(1);
  Bytes names;
  names.byte(0).name("f");
  h.byte(sevenz::kName).number(names.v.size());
  h.v.insert(h.v.end(), names.v.begin(), names.v.end());
  h.byte(sevenz::kEnd).byte(sevenz::kEnd);
  return h.v;
}

}  // namespace

TEST_F(SevenZip, HostileHeadersEndInClearErrors) {
  struct Case {
    const char* what;
    std::string packed;
    std::vector<uint8_t> header;
    const char* code;
  };
  // A single-coder folder, used in the tests whose faults lie in sizes and not in the graph.
  Bytes copy1;  // one Copy coder
  copy1.number(1).byte(0x01).byte(0x00);
  Bytes loop;  // three Copy coders whose bind pairs use output 1 twice
  loop.number(3).bytes({0x01, 0x00, 0x01, 0x00, 0x01, 0x00}).number(0).number(1).number(1).number(1);
  Bytes huge_dict;  // LZMA2 with a 4 GiB dictionary over a claimed 2^62-byte output
  huge_dict.number(1).bytes({0x21, 0x21}).number(1).byte(40);
  Bytes unknown;  // a method nobody knows
  unknown.number(1).bytes({0x04, 0x7F, 0x7E, 0x7D, 0x7C});

  Bytes many_files;
  // Claims 2^60 files, though only one byte follows the count.
  many_files.byte(sevenz::kHeader).byte(sevenz::kFilesInfo).number(uint64_t{1} << 60).byte(0);
  Bytes unterminated;
  {
    Bytes names;
    // The false leaves the name without its terminator.
    names.byte(0).name("abc", false);
    unterminated.byte(sevenz::kHeader).byte(sevenz::kFilesInfo).number(1).byte(sevenz::kName).number(names.v.size());
    unterminated.v.insert(unterminated.v.end(), names.v.begin(), names.v.end());
    unterminated.byte(sevenz::kEnd).byte(sevenz::kEnd);
  }
  Bytes many_streams;
  // Claims 2^50 substreams for a folder holding 4 bytes.
  many_streams.byte(sevenz::kSubStreamsInfo).byte(sevenz::kNumUnpackStream).number(uint64_t{1} << 50).byte(sevenz::kEnd);

  // Each case gives the packed bytes, the header and the error code the test must end with. The
  // first claims 1000000 packed bytes while none exist.
  std::vector<Case> cases = {
      {"pack stream beyond the end", "", one_folder_header(copy1, {4}, 1000000), "corrupt"},
      {"coder graph that loops", "abcd", one_folder_header(loop, {4, 4, 4}, 4), "corrupt"},
      {"huge dictionary", "abcd", one_folder_header(huge_dict, {uint64_t{1} << 62}, 4), "limit"},
      {"unknown method", "abcd", one_folder_header(unknown, {4}, 4), "unsupported"},
      {"size larger than the data", "abcd", one_folder_header(copy1, {uint64_t{1} << 40}, 4), "corrupt"},
      {"file count larger than the header", "", many_files.v, "corrupt"},
      {"name without terminator", "", unterminated.v, "corrupt"},
      {"substream count larger than the header", "abcd", one_folder_header(copy1, {4}, 4, many_streams), "corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path p = scratch_ / "hostile.7z";
    // Each case overwrites the same file.
    write_raw_7z(p, c.packed, c.header);
    OpenOptions o;
    // test decodes the data as well, so faults in data sizes are reached too.
    auto t = sevenz_engine::test(p, o);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(code(t.error()), c.code) << t.error().display();
  }
}

TEST_F(SevenZip, EveryTruncationOfAnArchiveFailsCleanly) {
  write_file(scratch_ / "a.txt", text_data(20000, 5));
  write_file(scratch_ / "b.bin", noise(3000, 6));
  fs::path whole = scratch_ / "whole.7z";
  ASSERT_TRUE(create(whole, {(scratch_ / "a.txt").string(), (scratch_ / "b.bin").string()}, 5, "pw").ok());
  std::string bytes = read_file(whole);
  fs::path cut = scratch_ / "cut.7z";
  // Checks every prefix length within the first 64 bytes and the last 300, and every 97th in
  // between. For a 4000-byte archive that means 0–63, then 64, 161 and so on past 3700, then every
  // length up to 3999.
  for (size_t n = 0; n < bytes.size(); n += (n < 64 || n + 300 > bytes.size()) ? 1 : 97) {
    write_file(cut, bytes.substr(0, n));
    OpenOptions o;
    o.password = "pw";
    auto t = sevenz_engine::test(cut, o);
    ASSERT_FALSE(t.ok()) << n;
  }
  // Flipping a byte of packed data: a data or CRC failure after decryption reads as a bad password.
  std::string flipped = bytes;
  // Offset 40 lies past the 32-byte start header, inside the encrypted packed data.
  flipped[40] ^= 0x55;
  write_file(cut, flipped);
  OpenOptions o;
  o.password = "pw";
  auto t = sevenz_engine::test(cut, o);
  ASSERT_FALSE(t.ok());
  // With AES in the chain, damaged data cannot be told from a wrong key, so the code is
  // wrong_password.
  EXPECT_EQ(code(t.error()), "wrong_password");
}

// ---- headers bounded by what the archive can hold ----

namespace {

// Raw LZMA2 of `data` (an 8 MiB dictionary, property byte 22).
std::string lzma2(const std::vector<uint8_t>& data) {
  // Preset 6 with its dictionary set to 8 MiB; the encoding is raw, with no container around it.
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 8u << 20;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Half the input plus 64 KiB is room enough for these repetitive headers; if the output did not
  // fit, the encode call would fail the EXPECT.
  std::string out(data.size() / 2 + 65536, '\0');
  size_t pos = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), reinterpret_cast<uint8_t*>(out.data()),
                                   &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

// A 7z whose header is `header` packed with LZMA2 (an encoded header, as 7-Zip writes them).
void write_packed_header_7z(const fs::path& p, const std::vector<uint8_t>& header) {
  // The header is packed first, so its packed size is known for the pack info below.
  std::string packed = lzma2(header);
  Bytes h;
  h.byte(sevenz::kEncodedHeader);
  h.byte(sevenz::kPackInfo).number(0).number(1).byte(sevenz::kSize).number(packed.size()).byte(sevenz::kEnd);
  h.byte(sevenz::kUnpackInfo).byte(sevenz::kFolder).number(1).byte(0);
  // One LZMA2 coder with one property byte, 22, matching the dictionary used in lzma2.
  h.number(1).bytes({0x21, 0x21}).number(1).byte(22);
  // The unpack size is the real header size, so the engine can bound it before decoding.
  h.byte(sevenz::kCodersUnpackSize).number(header.size()).byte(sevenz::kEnd);
  h.byte(sevenz::kEnd);
  write_raw_7z(p, packed, h.v);
}

// A header of `n` files without data (empty files, not folders) named by `name_of`.
std::vector<uint8_t> empty_files_header(size_t n, const std::function<std::string(size_t)>& name_of) {
  // One bit per file, eight per byte: (n+7)/8 bytes of 0xFF. For n = 300000 that is 37500 bytes;
  // for n = 4 one byte, whose four spare bits are set too.
  Bytes bits;
  for (size_t i = 0; i < (n + 7) / 8; i++) bits.byte(0xFF);
  Bytes names;
  // The leading 0 comes before the names themselves.
  names.byte(0);
  for (size_t i = 0; i < n; i++) names.name(name_of(i));
  Bytes h;
  // Appends a property as its id, then the body's length, then the body.
  auto property = [&](uint8_t id, const Bytes& body) {
    h.byte(id).number(body.v.size());
    h.v.insert(h.v.end(), body.v.begin(), body.v.end());
  };
  h.byte(sevenz::kHeader).byte(sevenz::kFilesInfo).number(n);
  property(sevenz::kEmptyStream, bits);
  property(sevenz::kEmptyFile, bits);
  property(sevenz::kName, names);
  h.byte(sevenz::kEnd).byte(sevenz::kEnd);
  return h.v;
}

}  // namespace

// A packed header may not unpack to more, nor declare more entries, than an archive of its size
// can hold; listing and testing then agree (both refuse, or both speak of the same entries).
TEST_F(SevenZip, HeadersAreBoundedByWhatTheArchiveCanHold) {
  // Zeros pack to a few kilobytes, yet unpack to 16 MiB.
  std::vector<uint8_t> bomb = {sevenz::kHeader, sevenz::kEnd};  // a valid empty header ...
  bomb.resize(16u << 20);                                      // ... followed by 16 MiB of zeros
  auto numbered = [](size_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "f%06zu", i);
    return std::string(buf);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
    const char* code;    // "" when the archive opens
    uint64_t entries;    // listed and tested when it opens
  };
  // A case with a code must fail with that code. A case with "" must open, with the given count
  // both listed and tested. In the last case only the named file counts.
  const std::vector<Case> cases = {
      {"header unpacking to 16 MiB from a few kilobytes", bomb, "limit", 0},
      {"300,000 empty-named files in a few kilobytes", empty_files_header(300000, [](size_t) { return ""; }), "limit", 0},
      {"100,000 numbered empty files, packed as tightly as 7-Zip packs them",
       empty_files_header(100000, numbered), "", 100000},
      {"empty-named files beside a named one",
       empty_files_header(4, [](size_t i) { return i == 2 ? std::string("named") : std::string(); }), "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path p = scratch_ / "bounded.7z";
    write_packed_header_7z(p, c.header);
    auto listed = list(p);
    auto tested = sevenz_engine::test(p, OpenOptions{});
    // A non-empty code means the archive must be refused by both list and test.
    if (*c.code) {
      ASSERT_FALSE(listed.ok());
      EXPECT_EQ(code(listed.error()), c.code) << listed.error().display();
      EXPECT_NE(listed.error().display().find("超出压缩包大小所能容纳"), std::string::npos) << listed.error().display();
      ASSERT_FALSE(tested.ok());
      // The same message from both shows that listing and testing reach the same bound.
      EXPECT_EQ(tested.error().display(), listed.error().display());
    } else {
      ASSERT_TRUE(listed.ok()) << listed.error().display();
      EXPECT_EQ(listed->entries.size(), c.entries);
      ASSERT_TRUE(tested.ok()) << tested.error().display();
      // tested->files must match the listing, so both speak of the same entries.
      EXPECT_EQ(tested->files, c.entries);
    }
  }
}
