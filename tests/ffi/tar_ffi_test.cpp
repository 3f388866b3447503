// The tar family through the C interface: a tar.gz made by vx_create lists, tests and extracts
// through the same JSON texts the application sends; failures come back as codes and texts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../engine/tar_test_util.h"
#include "ffi_call.h"
#include "vellox.h"

using nlohmann::json;
using vxffi::call;
using namespace vxtest;

TEST(TarFfi, CreateListTestExtractTarGz) {
  Scratch dir;
  // One file in a nested folder and one beside it: 70000 + 3 = 70003 bytes in 2 files.
  write_file(dir / "photos/a/b.jpg", payload(70000, 1));
  write_file(dir / "photos/c.txt", "cee");
  std::string archive = (dir / "photos.tar.gz").string();
  json made = call(vx_create, {{"dest", archive}, {"sources", {(dir / "photos").string()}}, {"format", "tar.gz"}, {"level", 9}});
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  EXPECT_EQ(made["files"], 2);
  EXPECT_EQ(made["bytes"], 70003);
  // A single tar.gz has exactly one output, the destination itself.
  EXPECT_EQ(made["outputs"], json::array({archive}));

  json listed = call(vx_list, {{"path", archive}});
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  EXPECT_EQ(listed["format"], "tar.gz");
  // The listing also holds the folders: photos, photos/a, and the two files, with the top folder
  // first and marked D.
  ASSERT_EQ(listed["entries"].size(), 4u);
  EXPECT_EQ(listed["entries"][0]["path"], "photos");
  EXPECT_EQ(listed["entries"][0]["attrs"], "D");
  EXPECT_EQ(listed["total_size"], 70003);

  json tested = call(vx_test, {{"path", archive}});
  ASSERT_TRUE(tested["ok"].get<bool>()) << tested.dump();
  // Testing counts files only, not folders.
  EXPECT_EQ(tested["files"], 2);

  uint64_t c_index = 0;
  for (const auto& e : listed["entries"])
    if (e["path"] == "photos/c.txt") c_index = e["index"].get<uint64_t>();
  // Extracting one entry by its listed index recreates its folder path below dest.
  json extracted = call(vx_extract, {{"path", archive}, {"dest", (dir / "out").string()}, {"entries", {c_index}}});
  ASSERT_TRUE(extracted["ok"].get<bool>()) << extracted.dump();
  EXPECT_EQ(extracted["files"], 1);
  EXPECT_EQ(read_file(dir / "out/photos/c.txt"), "cee");

  json refused = call(vx_create, {{"dest", (dir / "x.tar.gz").string()}, {"sources", {(dir / "missing").string()}},
                                  {"format", "tar.gz"}});
  // A missing source is refused with code other and a message that ends in the missing path.
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["code"], "other");
  EXPECT_EQ(refused["message"], "源文件不存在：" + (dir / "missing").string());
}

TEST(TarFfi, ConcatenatedGzipExtractsWholeAndDamageIsReported) {
  Scratch dir;
  std::string gz = (dir / "notes.txt.gz").string();
  // Two gzip members written back to back into one file.
  ASSERT_TRUE(run("{ printf 'part one, ' | gzip -c; printf 'part two' | gzip -c; } > " + shell_quote(gz)));
  json listed = call(vx_list, {{"path", gz}});
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  EXPECT_EQ(listed["format"], "gz");
  // A lone gzip stream lists as one entry, named after the file without its .gz suffix.
  EXPECT_EQ(listed["entries"][0]["path"], "notes.txt");
  json extracted = call(vx_extract, {{"path", gz}, {"dest", (dir / "out").string()}});
  ASSERT_TRUE(extracted["ok"].get<bool>()) << extracted.dump();
  // Both members are extracted as one text: 10 bytes plus 8 bytes gives 18.
  EXPECT_EQ(extracted["bytes"], 18);
  EXPECT_EQ(read_file(dir / "out/notes.txt"), "part one, part two");

  std::string xz = (dir / "bad.tar.xz").string();
  // A short header followed by filler bytes, under a tar.xz name, which the xz decoder must fail
  // on.
  write_file(xz, std::string("\xFD" "7zXZ\0", 6) + std::string(100, 'x'));
  json bad = call(vx_list, {{"path", xz}});
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_EQ(bad["code"], "corrupt");
  // rfind from position 0 is a prefix test: the message must start with the corrupt-archive text
  // followed by the xz error.
  EXPECT_EQ(bad["message"].get<std::string>().rfind("归档已损坏：xz 解压失败：", 0), 0u) << bad.dump();
}
