// ZIP through the C interface, as the application sees it: JSON requests in, JSON answers out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../engine/zip_fixtures.h"
#include "ffi_call.h"
#include "vellox.h"

using nlohmann::json;
using vxffi::call;
using namespace zipfix;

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

// Asked for details, each file names how it is stored, behind its encryption; folders name
// nothing. The archive's comment is read in its names' code page and is absent when there is none.
// Without the request the listing is the plain one.
TEST(ZipFfi, ListingNamesMethodsAndTheComment) {
  TempDir dir;
  write_file(dir / "src/a.txt", sample(50000, 2));
  write_file(dir / "src/empty.txt", "");
  const std::string locked = (dir / "locked.zip").string();
  ASSERT_TRUE(call(vx_create, {{"dest", locked}, {"sources", {(dir / "src").string()}}, {"password", "pw"}})["ok"].get<bool>());
  json listed = call(vx_list, {{"path", locked}, {"details", true}});
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  EXPECT_FALSE(listed.contains("comment"));
  for (const auto& e : listed["entries"]) {
    if (e["is_dir"].get<bool>())
      EXPECT_FALSE(e.contains("method")) << e.dump();
    else
      EXPECT_EQ(e["method"].get<std::string>().rfind("AES-256 ", 0), 0u) << e.dump();
    if (e["path"] == "src/a.txt") {
      EXPECT_EQ(e["method"], "AES-256 Deflate");
    }
  }

  // GBK names and a GBK comment ("压缩包说明"), as Chinese Windows tools write them.
  std::string bytes = build_zip({{"\xce\xc4\xb5\xb5.txt", "text"}, {"plain/", ""}});
  const std::string comment = "\xd1\xb9\xcb\xf5\xb0\xfc\xcb\xb5\xc3\xf7";
  bytes[bytes.size() - 2] = char(comment.size());
  bytes += comment;
  write_file(dir / "gbk.zip", bytes);
  listed = call(vx_list, {{"path", (dir / "gbk.zip").string()}, {"charset", "gbk"}, {"details", true}});
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  EXPECT_EQ(listed["charset"], "gbk");
  EXPECT_EQ(listed["comment"], "压缩包说明");
  EXPECT_EQ(listed["entries"][0]["path"], "文档.txt");
  EXPECT_EQ(listed["entries"][0]["method"], "Store");
  // Read under auto, the comment is weighed with the names and read in their code page.
  EXPECT_EQ(call(vx_list, {{"path", (dir / "gbk.zip").string()}, {"details", true}})["comment"], "压缩包说明");
  const json plain = call(vx_list, {{"path", (dir / "gbk.zip").string()}, {"charset", "gbk"}});
  EXPECT_FALSE(plain.contains("comment"));
  EXPECT_FALSE(plain["entries"][0].contains("method"));
}
