// The C interface of libvellox.so as callers see it: requests the engine refuses, bad requests,
// probe and progress answers, buffer ownership.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../engine/support/scratch.h"
#include "vellox.h"

namespace {

using json = nlohmann::json;

// Takes ownership of an answer and returns its text.
std::string take(char* answer) {
  EXPECT_NE(answer, nullptr);
  std::unique_ptr<char, void (*)(char*)> owned(answer, vx_free);
  return answer ? std::string(answer) : std::string();
}

using RequestFn = char* (*)(const char*);
const std::pair<const char*, RequestFn> kRequestFunctions[] = {
    {"vx_list", vx_list}, {"vx_test", vx_test}, {"vx_extract", vx_extract}, {"vx_create", vx_create}};

}  // namespace

TEST(Ffi, BadRequestsAnswerBadJsonWithoutCancelled) {
  const char* requests[] = {nullptr, "", "{\"path\":\"\xFF\"}", "{", "{\"path\":1} x", "1e999", "[1,]"};
  for (const auto& [name, fn] : kRequestFunctions) {
    for (const char* request : requests) {
      std::string text = take(fn(request));
      json answer = json::parse(text);
      SCOPED_TRACE(std::string(name) + " " + (request ? request : "(null)"));
      EXPECT_EQ(answer.size(), 3u) << text;
      EXPECT_EQ(answer["ok"], false);
      EXPECT_EQ(answer["code"], "bad_json");
      EXPECT_FALSE(answer["message"].get<std::string>().empty());
      EXPECT_EQ(text.rfind("{\"code\":\"bad_json\",\"message\":\"", 0), 0u) << text;
    }
  }
  // Invalid UTF-8 is read as the empty text, so it gets the empty text's description.
  EXPECT_EQ(take(vx_list("{\"path\":\"\xFF\"}")), take(vx_list("")));
}

TEST(Ffi, NonObjectRequestsTakeDefaults) {
  const std::string unrecognised = "\"code\":\"unsupported\",\"message\":\"不支持的格式：无法识别的压缩包格式\",\"ok\":false}";
  for (const char* request : {"[]", "5", "null", "\"x\"", "{}"}) {
    EXPECT_EQ(take(vx_list(request)), "{" + unrecognised);
    EXPECT_EQ(take(vx_test(request)), "{" + unrecognised);
    EXPECT_EQ(take(vx_extract(request)), "{\"cancelled\":false," + unrecognised);
    EXPECT_EQ(take(vx_create(request)),
              "{\"cancelled\":false,\"code\":\"other\",\"message\":\"没有选择要压缩的文件\",\"ok\":false}");
  }
}

TEST(Ffi, CreateFormatWords) {
  // A word of a format only read selects none.
  EXPECT_EQ(take(vx_create(R"({"format":"rar","sources":["x"]})")),
            "{\"cancelled\":false,\"code\":\"unsupported\",\"message\":\"不支持的格式：暂不支持创建 未知 格式\",\"ok\":false}");
  // Every tar compression and single stream is a word creation takes.
  for (const char* word : {"tar", "tar.gz", "tar.bz2", "tar.xz", "tar.zst", "tar.lz4", "gz", "bz2", "xz", "zst", "lz4"})
    EXPECT_EQ(json::parse(take(vx_create((R"({"format":")" + std::string(word) + R"(","sources":["/nonexistent/x"]})").c_str())))["message"],
              "源文件不存在：/nonexistent/x")
        << word;
  // A mistyped format is absent, so zip, and then the missing sources speak.
  EXPECT_EQ(json::parse(take(vx_create(R"({"format":7,"sources":[1,null]})")))["message"], "没有选择要压缩的文件");
}

TEST(Ffi, ProbeAnswers) {
  EXPECT_EQ(take(vx_probe("/nonexistent/dir/archive.zip")), "{\"format\":\"zip\",\"is_archive\":true}");
  EXPECT_EQ(take(vx_probe("/nonexistent/a.tar.zst")), "{\"format\":\"tar.zst\",\"is_archive\":true}");
  EXPECT_EQ(take(vx_probe("/nonexistent/a.tar.Z")), "{\"format\":\"tar.Z\",\"is_archive\":true}");
  EXPECT_EQ(take(vx_probe("/nonexistent/a.deb")), "{\"format\":\"ar\",\"is_archive\":true}");
  EXPECT_EQ(take(vx_probe("/nonexistent/disc.iso")), "{\"format\":\"iso\",\"is_archive\":true}");
  EXPECT_EQ(take(vx_probe(nullptr)), "{\"format\":\"unknown\",\"is_archive\":false}");
  EXPECT_EQ(take(vx_probe("/nonexistent/\xFF.zip")), "{\"format\":\"unknown\",\"is_archive\":false}");
}

TEST(Ffi, ProgressBeforeAnyOperation) {
  EXPECT_EQ(take(vx_progress()),
            "{\"bytes_done\":0,\"bytes_total\":0,\"current\":\"\",\"files_done\":0,\"files_total\":0,\"running\":false}");
}

TEST(Ffi, ExtractEntryWithNullArguments) {
  EXPECT_EQ(take(vx_extract_entry(nullptr, 0, nullptr, nullptr, nullptr)),
            "{\"code\":\"unsupported\",\"message\":\"不支持的格式：无法识别的压缩包格式\",\"ok\":false}");
}

TEST(Ffi, FreeIgnoresNull) { vx_free(nullptr); }

// The keep-both names callers who place files themselves ask for: the same as the extraction's
// "rename" policy gives, up to the last number it tries.
TEST(Ffi, KeepBothNames) {
  const struct {
    const char* name;
    uint32_t number;
    const char* answer;
  } cases[] = {
      {"report.pdf", 1, R"x({"name":"report (1).pdf"})x"},
      {"archive.tar.gz", 2, R"x({"name":"archive.tar (2).gz"})x"},
      {".profile", 1, R"x({"name":".profile (1)"})x"},
      {"Makefile", 9999, R"x({"name":"Makefile (9999)"})x"},
      {"报告.txt", 3, R"x({"name":"报告 (3).txt"})x"},
      {nullptr, 1, R"x({"name":"file (1)"})x"},
      {"report.pdf", 0, R"x({"name":null})x"},
      {"report.pdf", 10000, R"x({"name":null})x"},
  };
  for (const auto& c : cases) EXPECT_EQ(take(vx_keep_both_name(c.name, c.number)), c.answer) << (c.name ? c.name : "(null)");
}

// A split ZIP made, listed through a later volume and extracted, all through the C interface.
TEST(Ffi, SplitArchiveRoundTrip) {
  vellox::testing::Scratch s;
  std::string noise(3000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3 ^ i);
  s.write("src/a.bin", noise);
  s.write("src/b.txt", "bee");
  s.write("src/c.txt", "sea");
  const std::string dest = (s / "out.zip").string();
  json made = json::parse(take(vx_create(
      json{{"dest", dest}, {"sources", {(s / "src").string()}}, {"level", 0}, {"volume", 1000}}.dump().c_str())));
  ASSERT_EQ(made["ok"], true) << made.dump();
  ASSERT_GE(made["outputs"].size(), 3u);
  EXPECT_EQ(made["outputs"][0], dest + ".001");
  EXPECT_FALSE(std::filesystem::exists(dest));

  const std::string second = made["outputs"][1];
  json listed = json::parse(take(vx_list(json{{"path", second}}.dump().c_str())));
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["path"], second);
  EXPECT_EQ(listed["format"], "zip");
  uint64_t a = 0, c = 0;
  for (const auto& e : listed["entries"]) {
    if (e["name"] == "a.bin") a = e["index"];
    if (e["name"] == "c.txt") c = e["index"];
  }
  // Wrong-typed and negative indices are dropped; the others are written in the order given.
  json extracted = json::parse(take(vx_extract(
      ("{\"path\":" + json(second).dump() + ",\"dest\":" + json((s / "x").string()).dump() + ",\"entries\":[" +
       std::to_string(c) + ",\"x\",-1,1.5," + std::to_string(a) + "]}")
          .c_str())));
  ASSERT_EQ(extracted["ok"], true) << extracted.dump();
  EXPECT_EQ(extracted["files"], 2);
  EXPECT_EQ(extracted["bytes"], noise.size() + 3);
  EXPECT_EQ(vellox::testing::read_file(s / "x/src/a.bin"), noise);
  EXPECT_FALSE(std::filesystem::exists(s / "x/src/b.txt"));
  json progress = json::parse(take(vx_progress()));
  EXPECT_EQ(progress["running"], false);

  // One entry again into the same place: the existing file stays, the entry gets a numbered name.
  EXPECT_EQ(take(vx_extract_entry(second.c_str(), c, (s / "x").string().c_str(), nullptr, nullptr)),
            "{\"ok\":true}");
  EXPECT_EQ(vellox::testing::read_file(s / "x/src/c (1).txt"), "sea");

  json whole = json::parse(take(vx_create(
      json{{"dest", (s / "whole.zip").string()}, {"sources", {(s / "src").string()}}, {"volume", 0}}.dump().c_str())));
  ASSERT_EQ(whole["ok"], true) << whole.dump();
  EXPECT_EQ(whole["outputs"], json::array({(s / "whole.zip").string()}));
  EXPECT_EQ(whole["warnings"], json::array());
}
