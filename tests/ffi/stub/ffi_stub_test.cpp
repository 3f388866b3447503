// The request layer compiled into this program with a stub engine behind it: how requests are
// read, how answers are written, progress and cancellation, and failures nobody foresaw.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "lib.h"
#include "vellox.h"

using namespace vellox;

namespace {

// What the stub engine saw and what it answers.
struct Stub {
  // The arguments of the last stub call, overwritten on each request so a test can read what the
  // request layer produced.
  std::filesystem::path path;
  OpenOptions open;
  ExtractOptions extract;
  CreateOptions create;
  UpdateOptions update;
  // The flag the request layer handed the last extract, create or update; tests read it after the
  // call to see whether it stayed raised.
  const CancelFlag* cancel = nullptr;
  // When set, replaces the default summaries of extract, create and update, and gets the cancel
  // flag and progress sink, so a test can report progress, wait, throw or return an error.
  std::function<Result<Summary>(const CancelFlag&, const ProgressSink&)> work;
  std::function<Result<ArchiveInfo>()> listing;
};
// The stub operations are lambdas without captures and reach the shared state only through this
// global; SetUp resets it before every test.
Stub g_stub;

const ffi::EngineOps kStubOps = {
    [](const std::filesystem::path&) -> Format { throw std::runtime_error("probe failed"); },
    [](const std::filesystem::path& p, const OpenOptions& o) -> Result<ArchiveInfo> {
      g_stub.path = p;
      g_stub.open = o;
      return g_stub.listing ? g_stub.listing() : ArchiveInfo{};
    },
    [](const std::filesystem::path& p, const OpenOptions& o) -> Result<Summary> {
      g_stub.path = p;
      g_stub.open = o;
      return Summary{2, 10, {}, {"CRC 不匹配：a"}};
    },
    [](const std::filesystem::path& p, const ExtractOptions& o, const CancelFlag& c, const ProgressSink& s)
        -> Result<Summary> {
      g_stub.path = p;
      g_stub.extract = o;
      g_stub.cancel = &c;
      return g_stub.work ? g_stub.work(c, s) : Summary{};
    },
    [](const CreateOptions& o, const CancelFlag& c, const ProgressSink& s) -> Result<Summary> {
      g_stub.create = o;
      g_stub.cancel = &c;
      // The default create summary names two volume outputs, and they appear in the create
      // answer's outputs array.
      return g_stub.work ? g_stub.work(c, s) : Summary{1, 3, {"a.zip.001", "a.zip.002"}, {}};
    },
    [](const UpdateOptions& o, const CancelFlag& c, const ProgressSink& s) -> Result<Summary> {
      g_stub.update = o;
      g_stub.cancel = &c;
      return g_stub.work ? g_stub.work(c, s) : Summary{2, 7, {"ignored.zip"}, {"w"}};
    },
};

// Owns the answer so vx_free releases it even when an assertion fails; a null answer is shown as
// "(null)", and the deleter runs only for a non-null pointer.
std::string take(char* answer) {
  std::unique_ptr<char, void (*)(char*)> owned(answer, vx_free);
  return answer ? std::string(answer) : std::string("(null)");
}

class StubEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts each test from empty stub state and installs the stub operations again.
    g_stub = Stub{};
    ffi::set_engine_ops(kStubOps);
  }
};

}  // namespace

TEST_F(StubEngine, OpenRequestKeys) {
  // Each case sends one request to vx_test and states the password and charset the engine should
  // receive.
  struct Case {
    const char* request;
    std::optional<std::string> password;
    Charset charset;
  };
  // Charset words are matched exactly: "utf8" and "utf-8" are accepted but "UTF-8", "GBK",
  // "shift_jis" and "windows1251" fall back to autodetect. A password of the wrong type is absent,
  // an empty one is kept, and a request that is an array is read like an empty object.
  const Case cases[] = {
      {R"({"path":"a.zip"})", std::nullopt, Charset::autodetect},
      {R"({"password":null,"charset":null})", std::nullopt, Charset::autodetect},
      {R"({"password":"","charset":"utf8"})", "", Charset::utf8},
      {R"({"password":"pw","charset":"utf-8"})", "pw", Charset::utf8},
      {R"({"password":5,"charset":"UTF-8"})", std::nullopt, Charset::autodetect},
      {R"({"charset":"gbk"})", std::nullopt, Charset::gbk},
      {R"({"charset":"GBK"})", std::nullopt, Charset::autodetect},
      {R"({"charset":"sjis"})", std::nullopt, Charset::shiftjis},
      {R"({"charset":"shiftjis"})", std::nullopt, Charset::shiftjis},
      {R"({"charset":"shift_jis"})", std::nullopt, Charset::autodetect},
      {R"({"charset":"big5"})", std::nullopt, Charset::big5},
      {R"({"charset":"cp437"})", std::nullopt, Charset::cp437},
      {R"({"charset":"ibm437"})", std::nullopt, Charset::ibm437},
      {R"({"charset":"cp866"})", std::nullopt, Charset::cp866},
      {R"({"charset":"windows-1251"})", std::nullopt, Charset::windows1251},
      {R"({"charset":"windows1251"})", std::nullopt, Charset::autodetect},
      {R"({"charset":""})", std::nullopt, Charset::autodetect},
      {R"(["a.zip"])", std::nullopt, Charset::autodetect},
  };
  for (const Case& c : cases) {
    take(vx_test(c.request));
    EXPECT_EQ(g_stub.open.password, c.password) << c.request;
    EXPECT_EQ(g_stub.open.charset, c.charset) << c.request;
  }
  // With a repeated key the last value wins, so the engine sees dir/b.zip.
  take(vx_list(R"({"path":"dir/a.zip","path":"dir/b.zip"})"));
  EXPECT_EQ(g_stub.path, "dir/b.zip");
  // A path of the wrong type reads as an empty path rather than failing the request.
  take(vx_list(R"({"path":["a.zip"]})"));
  EXPECT_EQ(g_stub.path, "");
}

TEST_F(StubEngine, ExtractRequestKeys) {
  // Only non-negative integers are kept from entries: 3 and 0 remain, while the string, -1, 1.5,
  // null and 1e2 (a number written in float form) are dropped.
  take(vx_extract(R"({"path":"a.zip","dest":"out","entries":[3,"x",-1,1.5,0,null,1e2],"overwrite":"skip"})"));
  EXPECT_EQ(g_stub.path, "a.zip");
  EXPECT_EQ(g_stub.extract.dest, "out");
  EXPECT_EQ(g_stub.extract.entries, (std::vector<uint64_t>{3, 0}));
  EXPECT_EQ(g_stub.extract.overwrite, OverwritePolicy::skip);

  // Overwrite words are case-sensitive, and a value that is not a string leaves the policy
  // unspecified.
  const std::pair<const char*, OverwritePolicy> policies[] = {
      {R"({"overwrite":"overwrite"})", OverwritePolicy::overwrite},
      {R"({"overwrite":"rename"})", OverwritePolicy::rename},
      {R"({"overwrite":"Skip"})", OverwritePolicy::unspecified},
      {R"({"overwrite":true})", OverwritePolicy::unspecified},
  };
  for (const auto& [request, want] : policies) {
    take(vx_extract(request));
    EXPECT_EQ(g_stub.extract.overwrite, want) << request;
  }
  // A null entries value means no selection (nullopt), unlike an empty array, which selects
  // nothing; a dest that is not a string becomes empty.
  take(vx_extract(R"({"entries":null,"dest":7})"));
  EXPECT_EQ(g_stub.extract.entries, std::nullopt);
  EXPECT_EQ(g_stub.extract.dest, "");
  // The summary answer lists keys alphabetically and always includes warnings, even when it is
  // empty.
  EXPECT_EQ(take(vx_extract(R"({"entries":[]})")), R"({"bytes":0,"files":0,"ok":true,"warnings":[]})");
  EXPECT_EQ(g_stub.extract.entries, std::vector<uint64_t>{});
}

TEST_F(StubEngine, EntryChoiceKeys) {
  // Read leniently like the other keys: elements of the wrong type are dropped, a key of the wrong
  // type is absent; list, test and extract take the same keys.
  const char* request = R"({"entries":[2,"3"],"patterns":["a/*",4,"b"],"exclude":"x","to":"stdout"})";
  // From the shared request, "3" is dropped from entries, 4 from patterns, and an exclude given as
  // a string rather than an array is absent.
  take(vx_list(request));
  EXPECT_EQ(g_stub.open.entries, std::vector<uint64_t>{2});
  EXPECT_EQ(g_stub.open.names.patterns, (std::vector<std::string>{"a/*", "b"}));
  EXPECT_TRUE(g_stub.open.names.exclude.empty());
  take(vx_test(R"({"exclude":["*.o"]})"));
  // Each request builds its options afresh, so a test request without entries leaves nullopt
  // rather than the 2 from the list before it.
  EXPECT_EQ(g_stub.open.entries, std::nullopt);
  EXPECT_EQ(g_stub.open.names.exclude, std::vector<std::string>{"*.o"});
  take(vx_extract(request));
  EXPECT_EQ(g_stub.extract.names.patterns, (std::vector<std::string>{"a/*", "b"}));
  // Only the exact string "stdout" sends extracted data to descriptor 1.
  EXPECT_EQ(g_stub.extract.data_fd, 1);
  // "stderr", a number, and a missing key all leave data_fd unset.
  for (const char* other : {R"({"to":"stderr"})", R"({"to":1})", R"({})"}) {
    take(vx_extract(other));
    EXPECT_EQ(g_stub.extract.data_fd, std::nullopt) << other;
  }
}

TEST_F(StubEngine, CreateRequestKeys) {
  struct Case {
    const char* request;
    uint8_t level;
    std::optional<uint64_t> volume;
    Format format;
    Charset charset;
  };
  // Create defaults are level 5, zip and utf8, unlike the autodetect charset that reading uses. A
  // float level such as 9.0 or a negative one keeps the default. An integer level arrives as its
  // low eight bits: 265 becomes 9, 256 becomes 0, 300 becomes 44, and 2^64-1 becomes 255. A volume
  // of 0 is kept, while -1 and 1.5 are absent. An unknown or wrongly cased format gives unknown,
  // but null keeps zip.
  const Case cases[] = {
      {R"({})", 5, std::nullopt, Format::zip, Charset::utf8},
      {R"({"level":9.0,"volume":null,"format":"7z","charset":"auto"})", 5, std::nullopt, Format::sevenz,
       Charset::autodetect},
      {R"({"level":265,"volume":0,"format":"tar.gz"})", 9, 0, Format::tar_gz, Charset::utf8},
      {R"({"level":256,"volume":1048576,"format":"tar"})", 0, 1048576, Format::tar, Charset::utf8},
      {R"({"format":"tar.lz4"})", 5, std::nullopt, Format::tar_lz4, Charset::utf8},
      {R"({"format":"xz"})", 5, std::nullopt, Format::xz, Charset::utf8},
      {R"({"format":"rar"})", 5, std::nullopt, Format::unknown, Charset::utf8},
      {R"({"level":300,"volume":-1,"format":"ZIP"})", 44, std::nullopt, Format::unknown, Charset::utf8},
      {R"({"level":-1,"volume":1.5,"format":null,"charset":5})", 5, std::nullopt, Format::zip, Charset::utf8},
      {R"({"level":18446744073709551615,"charset":"gbk"})", 255, std::nullopt, Format::zip, Charset::gbk},
  };
  for (const Case& c : cases) {
    take(vx_create(c.request));
    EXPECT_EQ(g_stub.create.level, c.level) << c.request;
    EXPECT_EQ(g_stub.create.volume, c.volume) << c.request;
    EXPECT_EQ(g_stub.create.format, c.format) << c.request;
    EXPECT_EQ(g_stub.create.charset, c.charset) << c.request;
  }
  // Sources that are not strings are dropped and the rest keep their order; an empty password
  // stays an empty string here, not absent.
  take(vx_create(R"({"dest":"x.zip","sources":["a",1,null,"b"],"password":""})"));
  EXPECT_EQ(g_stub.create.dest, "x.zip");
  EXPECT_EQ(g_stub.create.sources, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(g_stub.create.password, "");
  EXPECT_TRUE(g_stub.create.exclude.empty());
  // Exclude keeps only its string items, in order.
  take(vx_create(R"({"exclude":["*.o",2,null,"build/"]})"));
  EXPECT_EQ(g_stub.create.exclude, (std::vector<std::string>{"*.o", "build/"}));
  // Names are encrypted unless the request says false in so many words.
  for (const auto& [request, encrypt] : std::vector<std::pair<const char*, bool>>{
           {R"({})", true}, {R"({"encrypt_names":false})", false}, {R"({"encrypt_names":true})", true},
           {R"({"encrypt_names":0})", true}, {R"({"encrypt_names":"false"})", true}, {R"({"encrypt_names":null})", true}}) {
    // Only a JSON false turns name encryption off; 0, the string "false" and null all leave it on.
    take(vx_create(request));
    EXPECT_EQ(g_stub.create.encrypt_names, encrypt) << request;
  }
}

// An edit's request is read strictly: every member of a well-formed one arrives, and a malformed
// one is a bad request that never reaches the engine.
TEST_F(StubEngine, UpdateRequestKeys) {
  // A full, well-formed edit request; every member must arrive, and the answer is the stub's
  // update summary.
  std::string answer = take(vx_update(R"({"path":"a.zip","password":"pw","charset":"gbk","level":1,
      "add":[{"source":"x","folder":"in/"},{"source":"z","folder":null}],
      "delete":[4,2],
      "rename":[{"index":1,"name":"n"},{"index":0,"name":"o/p"}]})"));
  EXPECT_EQ(answer, R"({"bytes":7,"files":2,"ok":true,"warnings":["w"]})");
  const UpdateOptions& u = g_stub.update;
  EXPECT_EQ(u.path, "a.zip");
  EXPECT_EQ(u.password, "pw");
  EXPECT_EQ(u.charset, Charset::gbk);
  EXPECT_EQ(u.level, 1);
  ASSERT_EQ(u.add.size(), 2u);
  EXPECT_EQ(u.add[0].source, "x");
  EXPECT_EQ(u.add[0].folder, "in/");
  EXPECT_EQ(u.add[1].source, "z");
  // A null folder in an add item becomes the empty string, meaning the archive root.
  EXPECT_EQ(u.add[1].folder, "");
  // The delete key arrives as remove, in the order given, without sorting.
  EXPECT_EQ(u.remove, (std::vector<uint64_t>{4, 2}));
  ASSERT_EQ(u.rename.size(), 2u);
  EXPECT_EQ(u.rename[0].index, 1u);
  EXPECT_EQ(u.rename[0].name, "n");
  EXPECT_EQ(u.rename[1].name, "o/p");

  // With only a path given, level defaults to 5, charset to autodetect, and a null password means
  // none.
  take(vx_update(R"({"path":"b.7z","password":null})"));
  EXPECT_EQ(g_stub.update.level, 5);
  EXPECT_EQ(g_stub.update.charset, Charset::autodetect);
  EXPECT_FALSE(g_stub.update.password.has_value());
  EXPECT_TRUE(g_stub.update.add.empty() && g_stub.update.remove.empty() && g_stub.update.rename.empty());

  // Each malformed request must be answered with code bad_json and a message naming the field, and
  // the update stub must not run.
  const struct {
    const char* request;
    const char* message;
  } malformed[] = {
      {R"({})", "缺少字段 path"},
      {R"({"path":null})", "缺少字段 path"},
      {R"([])", "请求必须是 JSON 对象"},
      {R"({"path":3})", "字段 path 必须是字符串"},
      {R"({"path":"a.zip","password":1})", "字段 password 必须是字符串"},
      {R"({"path":"a.zip","level":-1})", "字段 level 必须是非负整数"},
      {R"({"path":"a.zip","delete":["1"]})", "字段 delete 的每一项必须是非负整数"},
      {R"({"path":"a.zip","delete":[-1]})", "字段 delete 的每一项必须是非负整数"},
      {R"({"path":"a.zip","delete":3})", "字段 delete 必须是数组"},
      {R"({"path":"a.zip","rename":[{"index":0}]})", "缺少字段 name"},
      {R"({"path":"a.zip","rename":[{"index":"2","name":"m"}]})", "字段 index 必须是非负整数"},
      {R"({"path":"a.zip","add":[{"folder":"x"}]})", "缺少字段 source"},
      {R"({"path":"a.zip","add":["y"]})", "字段 add 的每一项必须是对象"},
      {R"({"path":"a.zip","add":[{"source":"src/a.txt\u0000b"}]})", "字段 source 含有 NUL 字符"},
      {R"({"path":"a.zip","exclude":"*.o"})", "字段 exclude 必须是数组"},
      {R"({"path":"a.zip","exclude":["*.o",1]})", "字段 exclude 的每一项必须是字符串"},
  };
  for (const auto& m : malformed) {
    // Cleared before each request, so an empty path afterwards shows the stub was not called.
    g_stub.update = {};
    EXPECT_EQ(take(vx_update(m.request)),
              std::string(R"({"code":"bad_json","message":")") + m.message + R"(","ok":false})")
        << m.request;
    EXPECT_EQ(g_stub.update.path, "") << m.request;
  }

  g_stub.work = [](const CancelFlag&, const ProgressSink&) -> Result<Summary> { return Error::cancelled(); };
  // Update answers carry a cancelled key, true here because the stub returned a cancellation.
  EXPECT_EQ(take(vx_update(R"({"path":"a.zip"})")), R"({"cancelled":true,"code":"cancelled","message":"已取消","ok":false})");
}

TEST_F(StubEngine, ExtractEntryArguments) {
  // The positional C entry point: the index becomes a one-item entry list, the policy is fixed to
  // rename, and "sjis" selects Shift JIS.
  take(vx_extract_entry("a.zip", 7, "out", "", "sjis"));
  EXPECT_EQ(g_stub.path, "a.zip");
  EXPECT_EQ(g_stub.extract.dest, "out");
  EXPECT_EQ(g_stub.extract.entries, std::vector<uint64_t>{7});
  EXPECT_EQ(g_stub.extract.password, std::nullopt);  // empty means none here
  EXPECT_EQ(g_stub.extract.charset, Charset::shiftjis);
  EXPECT_EQ(g_stub.extract.overwrite, OverwritePolicy::rename);
  // A charset that is not a recognised word, here the single byte 0xFF, falls back to autodetect.
  take(vx_extract_entry("a.zip", 0, "out", "pw", "\xFF"));
  EXPECT_EQ(g_stub.extract.password, "pw");
  EXPECT_EQ(g_stub.extract.charset, Charset::autodetect);
  // A password made of the single byte 0xFF is dropped like an empty one, and a null charset
  // pointer is accepted.
  take(vx_extract_entry("a.zip", 0, "out", "\xFF", nullptr));
  EXPECT_EQ(g_stub.extract.password, std::nullopt);
}

TEST_F(StubEngine, AnswersInKeyOrderWithEscaping) {
  const std::string tricky = "\x01\x1f\b\t\n\f\r\"\\/\x7f é中";
  const std::string escaped = "\\u0001\\u001f\\b\\t\\n\\f\\r\\\"\\\\/\x7f é中";
  g_stub.listing = [&]() -> Result<ArchiveInfo> {
    // Entry fields in order: index, path, name, is_dir, size, compressed, modified, crc,
    // encrypted, attrs.
    Entry e{0, tricky, "n", false, 5, 3, -1, std::nullopt, true, "A"};
    // The largest 64-bit index and the largest 32-bit CRC must print in full.
    Entry d{18446744073709551615ull, "d", "d", true, 0, 0, 1700000000, 4294967295u, false, "D"};
    // ArchiveInfo fields in order: path, format, entries, total_size, total_compressed, encrypted;
    // the charset is left at its default.
    return ArchiveInfo{tricky, Format::tar_zst, {e, d}, 5, 3, true};
  };
  // "charset" leads: utf8, as for every archive without legacy names.
  EXPECT_EQ(take(vx_list("{}")),
            "{\"charset\":\"utf8\",\"encrypted\":true,\"entries\":["
            "{\"attrs\":\"A\",\"compressed\":3,\"crc\":null,\"encrypted\":true,\"index\":0,\"is_dir\":false,"
            "\"modified\":-1,\"name\":\"n\",\"path\":\"" + escaped + "\",\"size\":5},"
            "{\"attrs\":\"D\",\"compressed\":0,\"crc\":4294967295,\"encrypted\":false,\"index\":18446744073709551615,"
            "\"is_dir\":true,\"modified\":1700000000,\"name\":\"d\",\"path\":\"d\",\"size\":0}],"
            "\"format\":\"tar.zst\",\"ok\":true,\"path\":\"" + escaped + "\",\"total_compressed\":3,\"total_size\":5}");
  EXPECT_EQ(take(vx_test("{}")), R"({"bytes":10,"files":2,"ok":true,"warnings":["CRC 不匹配：a"]})");
  EXPECT_EQ(take(vx_create("{}")), R"({"bytes":3,"files":1,"ok":true,"outputs":["a.zip.001","a.zip.002"],"warnings":[]})");
  // A successful single-entry extraction answers with ok alone, without counts.
  EXPECT_EQ(take(vx_extract_entry("a", 0, "d", nullptr, nullptr)), R"({"ok":true})");

  g_stub.listing = [] () -> Result<ArchiveInfo> { return Error::wrong_password(); };
  // List and test errors carry no cancelled key, unlike extract, create and update errors.
  EXPECT_EQ(take(vx_list("{}")), R"({"code":"wrong_password","message":"密码错误","ok":false})");
  g_stub.work = [](const CancelFlag&, const ProgressSink&) -> Result<Summary> { return Error::cancelled(); };
  EXPECT_EQ(take(vx_extract("{}")), R"({"cancelled":true,"code":"cancelled","message":"已取消","ok":false})");
  // The single-entry form reports a cancellation without the cancelled key.
  EXPECT_EQ(take(vx_extract_entry("a", 0, "d", nullptr, nullptr)), R"({"code":"cancelled","message":"已取消","ok":false})");
  g_stub.work = [](const CancelFlag&, const ProgressSink&) -> Result<Summary> { return Error::io({2, "gone"}); };
  // An IO error's message is prefixed "IO: " before the text it carries.
  EXPECT_EQ(take(vx_create("{}")), R"({"cancelled":false,"code":"io","message":"IO: gone","ok":false})");
}

TEST_F(StubEngine, ExceptionsBecomeOtherErrors) {
  g_stub.listing = []() -> Result<ArchiveInfo> { throw std::bad_alloc(); };
  EXPECT_EQ(take(vx_list("{}")), R"({"code":"other","message":"内存不足","ok":false})");
  g_stub.work = [](const CancelFlag&, const ProgressSink& progress) -> Result<Summary> {
    progress(Progress{"a.txt", 1, 2, 3, 4});
    throw std::runtime_error("boom");
  };
  EXPECT_EQ(take(vx_extract("{}")), R"({"cancelled":false,"code":"other","message":"boom","ok":false})");
  // The last progress report survives the exception, with running set back to false.
  EXPECT_EQ(take(vx_progress()),
            R"({"bytes_done":3,"bytes_total":4,"current":"a.txt","files_done":1,"files_total":2,"running":false})");
  g_stub.work = [](const CancelFlag&, const ProgressSink&) -> Result<Summary> { throw 42; };
  EXPECT_EQ(take(vx_create("{}")), R"({"cancelled":false,"code":"other","message":"未知错误","ok":false})");
  // The stub probe throws, and the answer is format unknown with is_archive false instead of an
  // error.
  EXPECT_EQ(take(vx_probe("x.zip")), R"({"format":"unknown","is_archive":false})");
}

TEST_F(StubEngine, ProgressDuringALongExtraction) {
  // The stub reports, then works until it is cancelled (or gives up after a generous while, so a
  // broken cancel fails the test instead of hanging it).
  g_stub.work = [](const CancelFlag& cancel, const ProgressSink& progress) -> Result<Summary> {
    // Reports 64 KiB of 1 MiB done for the first file, then polls the flag every millisecond for
    // up to about 20 seconds.
    progress(Progress{"big.bin", 0, 1, 65536, 1 << 20});
    for (int i = 0; i < 20000 && !cancel.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (cancel.load()) return Error::cancelled();
    return Summary{};
  };
  std::string result;
  // The extraction runs on its own thread while this thread polls progress and finally cancels.
  std::thread worker([&] { result = take(vx_extract(R"({"path":"a.zip","dest":"out"})")); });
  std::string seen;
  // Waits until the snapshot shows this extraction running with its file, for up to 20000 polls of
  // 1 ms each.
  for (int i = 0; i < 20000; ++i) {
    seen = take(vx_progress());
    if (seen.find("\"running\":true") != std::string::npos && seen.find("big.bin") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(seen,
            R"({"bytes_done":65536,"bytes_total":1048576,"current":"big.bin","files_done":0,"files_total":1,"running":true})");
  take(vx_list("{}"));  // listing and testing leave the snapshot alone
  take(vx_test("{}"));
  // The snapshot is unchanged after list and test, so only the long-running operations write it.
  EXPECT_EQ(take(vx_progress()), seen);
  // Raises the flag that the running stub polls, so the worker returns a cancellation and the join
  // below finishes.
  vx_cancel();
  worker.join();
  EXPECT_EQ(result, R"({"cancelled":true,"code":"cancelled","message":"已取消","ok":false})");
  const std::string after =
      R"({"bytes_done":65536,"bytes_total":1048576,"current":"big.bin","files_done":0,"files_total":1,"running":false})";
  // After the run, the counters stay as last reported and only running turns false.
  EXPECT_EQ(take(vx_progress()), after);

  // A request that is not JSON starts nothing: the snapshot and the raised flag stay as they are.
  EXPECT_NE(take(vx_extract(nullptr)).find("bad_json"), std::string::npos);
  // A null request is answered with bad_json before anything starts, so the snapshot is untouched.
  EXPECT_EQ(take(vx_progress()), after);
  ASSERT_NE(g_stub.cancel, nullptr);
  // The flag raised for the cancelled extraction is still set, because only a request that starts
  // work clears it.
  EXPECT_TRUE(g_stub.cancel->load());
}

TEST_F(StubEngine, CancelBeforeStartDoesNotCancel) {
  // Succeeds only if the flag is clear when the work begins.
  g_stub.work = [](const CancelFlag& cancel, const ProgressSink&) -> Result<Summary> {
    if (cancel.load()) return Error::cancelled();
    return Summary{1, 1, {}, {}};
  };
  // A cancel raised while nothing runs is cleared when the next extract or create starts, so both
  // succeed.
  vx_cancel();
  EXPECT_EQ(take(vx_extract("{}")), R"({"bytes":1,"files":1,"ok":true,"warnings":[]})");
  vx_cancel();
  EXPECT_EQ(take(vx_create("{}")), R"({"bytes":1,"files":1,"ok":true,"outputs":[],"warnings":[]})");
}

TEST_F(StubEngine, ExtractEntryIsPrivate) {
  // Reports progress, then checks the flag, to show that neither reaches the shared progress and
  // cancel state.
  g_stub.work = [](const CancelFlag& cancel, const ProgressSink& progress) -> Result<Summary> {
    progress(Progress{"private.txt", 9, 9, 9, 9});
    if (cancel.load()) return Error::cancelled();
    return Summary{};
  };
  std::string before = take(vx_progress());
  vx_cancel();
  // The cancel raised just before does not stop the single-entry extraction, and its progress
  // report does not replace the snapshot.
  EXPECT_EQ(take(vx_extract_entry("a.zip", 1, "out", nullptr, nullptr)), R"({"ok":true})");
  EXPECT_EQ(take(vx_progress()), before);
}
