// ZIP through the C interface, as the application sees it: JSON requests in, JSON answers out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../engine/zip_fixtures.h"
#include "vellox.h"

using nlohmann::json;
using namespace zipfix;

namespace {

json call(char* (*fn)(const char*), const json& request) {
  char* text = fn(request.dump().c_str());
  json answer = json::parse(text);
  vx_free(text);
  return answer;
}

}  // namespace

TEST(ZipFfi, CreateListTestExtract) {
  TempDir dir;
  write_file(dir / "src/a.txt", sample(100000, 1));
  write_file(dir / "src/sub/b.txt", "bee");
  json made = call(vx_create, {{"dest", (dir / "a.zip").string()},
                               {"sources", {(dir / "src").string()}},
                               {"format", "zip"},
                               {"level", 5},
                               {"password", "pw"}});
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  EXPECT_EQ(made["files"], 2);
  EXPECT_EQ(made["outputs"], json::array({(dir / "a.zip").string()}));

  json listed = call(vx_list, {{"path", (dir / "a.zip").string()}});
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  EXPECT_EQ(listed["format"], "zip");
  EXPECT_TRUE(listed["encrypted"].get<bool>());
  ASSERT_EQ(listed["entries"].size(), 4u);
  EXPECT_EQ(listed["entries"][0]["path"], "src");
  EXPECT_EQ(listed["entries"][0]["attrs"], "D");
  EXPECT_TRUE(listed["entries"][2]["crc"].is_null());  // AE-2 records none

  json refused = call(vx_test, {{"path", (dir / "a.zip").string()}});
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["code"], "password_required");
  EXPECT_EQ(refused["message"], "需要密码");
  json wrong = call(vx_test, {{"path", (dir / "a.zip").string()}, {"password", "no"}});
  EXPECT_EQ(wrong["code"], "wrong_password");

  uint64_t b_index = 0;
  for (const auto& e : listed["entries"])
    if (e["path"] == "src/sub/b.txt") b_index = e["index"].get<uint64_t>();
  json extracted = call(vx_extract, {{"path", (dir / "a.zip").string()},
                                     {"dest", (dir / "out").string()},
                                     {"password", "pw"},
                                     {"entries", {b_index}}});
  ASSERT_TRUE(extracted["ok"].get<bool>()) << extracted.dump();
  EXPECT_EQ(extracted["files"], 1);
  EXPECT_EQ(read_file(dir / "out/src/sub/b.txt"), "bee");
}

// The streamed listing hands over every entry of vx_list's answer, in order, in batches, and ends
// with vx_list's answer less its entries; a caller that stops it gets "cancelled".
TEST(ZipFfi, StreamedListingMatchesTheWholeListing) {
  TempDir dir;
  for (int i = 0; i < 2500; ++i) write_file(dir / "src" / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
  json made = call(vx_create, {{"dest", (dir / "many.zip").string()}, {"sources", {(dir / "src").string()}}, {"format", "zip"}});
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  const json request = {{"path", (dir / "many.zip").string()}};
  json whole = call(vx_list, request);

  struct Seen {
    json entries = json::array();
    int batches = 0;
    int stop_after = 0;  // 0: never
  };
  auto on_entries = [](const char* batch, void* context) -> int {
    auto* seen = static_cast<Seen*>(context);
    for (auto& e : json::parse(batch)) seen->entries.push_back(e);
    return ++seen->batches == seen->stop_after ? 1 : 0;
  };
  Seen all;
  char* text = vx_list_each(request.dump().c_str(), on_entries, &all);
  json answer = json::parse(text);
  vx_free(text);
  EXPECT_GE(all.batches, 3);
  EXPECT_EQ(all.entries, whole["entries"]);
  whole["entries"] = json::array();
  EXPECT_EQ(answer, whole);

  Seen first;
  first.stop_after = 1;
  text = vx_list_each(request.dump().c_str(), on_entries, &first);
  answer = json::parse(text);
  vx_free(text);
  EXPECT_EQ(first.batches, 1);
  EXPECT_EQ(answer["code"], "cancelled") << answer.dump();
}
