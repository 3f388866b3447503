// Extraction of ZIP archives large enough for the workers, against extracting the entries one
// call at a time, each small enough to stay on the calling thread.
#include <gtest/gtest.h>

#include <map>

#include "support/one_by_one.h"
#include "formats/zip/engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;
using namespace vellox::testing;

namespace {

CancelFlag no_cancel{false};

// zip_engine::extract of one archive, for the one-by-one reference.
Extract zip_extract(const fs::path& archive) {
  return [archive](const ExtractOptions& o, const ProgressSink& p) { return zip_engine::extract(archive, o, no_cancel, p); };
}

RawEntry file(std::string name, unsigned seed, size_t size = 70000) {
  return {.name = std::move(name), .data = sample(size, seed)};
}

}  // namespace

TEST(ZipExtractInParallel, NamesClashesAndWarningsAsOneByOne) {
  TempDir dir;
  std::vector<RawEntry> entries = {
      file("d/x.txt", 1),
      file("d/x.txt", 2),
      file("d/x (1).txt", 3),
      file("d/x.txt", 4),
      {.name = "../evil.txt", .data = "evil"},
      {.name = "link", .data = "/etc/passwd", .external_attrs = 0120777u << 16},
      file("e/y.txt", 5),
      {.name = "e/", .data = ""},
      file("e/y.txt", 6),
      file("g.txt", 10),
      file("d", 7),      // a file where a folder already is
      file("f/z", 8),
      file("f/z/w", 9),  // a folder where a file was just written
  };
  write_file(dir / "a.zip", build_zip(entries));
  // Under overwrite: the last of each name wins; the file "d" meets the folder d and the folder
  // f/z the file f/z, and those two entries alone are skipped.
  Expected expected;
  expected.files = {{"d/x.txt", entries[3].data},
                    {"d/x (1).txt", entries[2].data},
                    {"e/y.txt", entries[8].data},
                    {"e/y (1).txt", "old"},
                    {"g.txt", entries[9].data},
                    {"f/z", entries[11].data}};
  expected.warnings = {"跳过不安全路径 ../evil.txt: 不安全的路径：../evil.txt", "跳过符号链接：link",
                       "跳过路径冲突的条目 d：d 是一个目录", "跳过路径冲突的条目 f/z/w：f/z 不是目录"};
  // Files already there before extracting meet every policy.
  expect_same_as_one_by_one(zip_extract(dir / "a.zip"), entries.size(), dir.path(),
                            {{"d/x.txt", "old"}, {"g.txt", "old"}, {"e/y (1).txt", "old"}}, expected);
}

TEST(ZipExtractInParallel, DamagedEntriesAreSkippedAndNamedInArchiveOrder) {
  struct Case {
    const char* what;
    std::vector<int> bad_crc;      // fail in a worker, at the end of their data
    std::vector<int> unsupported;  // fail on opening, before their target is chosen
    const char* error;             // every damaged entry, in archive order
  };
  const Case cases[] = {
      {"one bad CRC", {3}, {}, "归档已损坏：CRC 校验失败：s0/e3.txt"},
      {"two bad CRCs", {2, 6}, {}, "归档已损坏：CRC 校验失败：s0/e2.txt；CRC 校验失败：s1/e6.txt"},
      {"a bad CRC before an unsupported method", {1}, {2}, "归档已损坏：CRC 校验失败：s0/e1.txt；数据损坏：s0/e2.txt"},
      {"an unsupported method before a bad CRC", {5}, {4}, "归档已损坏：数据损坏：s0/e4.txt；CRC 校验失败：s1/e5.txt"},
      {"bad CRC on the last entry", {9}, {}, "归档已损坏：CRC 校验失败：s1/e9.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<RawEntry> entries;
    Expected expected;  // every intact file, nothing of a damaged one
    expected.error = c.error;
    for (int i = 0; i < 10; ++i) {
      RawEntry e = file((i < 5 ? "s0/e" : "s1/e") + std::to_string(i) + ".txt", 20 + i);
      if (std::find(c.bad_crc.begin(), c.bad_crc.end(), i) != c.bad_crc.end()) e.crc = 1234;
      if (std::find(c.unsupported.begin(), c.unsupported.end(), i) != c.unsupported.end()) {
        e.method = 98;  // PPMd, which this reader does not decode
        e.packed = e.data;
      }
      if (!e.crc && e.method != 98) expected.files[e.name] = e.data;
      entries.push_back(std::move(e));
      if (i == 0) entries.push_back({.name = "../warned.txt", .data = "w"});
    }
    write_file(dir / "a.zip", build_zip(entries));
    expect_same_as_one_by_one(zip_extract(dir / "a.zip"), entries.size(), dir.path(), {}, expected);
  }
}

TEST(ZipExtractInParallel, MixedMethodsManySmallFilesAndOneLargeEntry) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) files["many/" + std::to_string(i % 7) + "/f" + std::to_string(i)] = sample(1 + i * 37, i);
  files["large.txt"] = sample(3 << 20, 1);
  files["large.bin"] = sample(1 << 20, 2, false);
  // An LZMA entry over the size whose decoding stays on the extracting thread, between others.
  files["many/3/lzma-large.txt"] = std::string(9 << 20, 'a');
  for (const auto& [name, data] : files) write_file(dir / "src" / name, data);
  const std::string script = R"PY(
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]
with zipfile.ZipFile(out, 'w') as z:
    names = sorted(os.path.relpath(os.path.join(d, n), root) for d, _, ns in os.walk(root) for n in ns)
    for k, name in enumerate(names):
        m = zipfile.ZIP_LZMA if 'lzma' in name else methods[k % len(methods)]
        z.write(os.path.join(root, name), name, compress_type=m)
)PY";
  write_file(dir / "make.py", script);
  ASSERT_EQ(run("python3 " + quote(dir / "make.py") + " " + quote(dir / "src") + " " + quote(dir / "mixed.zip")), 0);

  std::vector<Progress> seen;
  auto done = zip_engine::extract(dir / "mixed.zip", extract_to(dir / "out"), no_cancel,
                                  [&](Progress p) { seen.push_back(std::move(p)); });
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->files, files.size());
  EXPECT_TRUE(done->warnings.empty());
  std::map<std::string, std::string> got;
  for (const auto& [name, data] : tree_of(dir / "out"))
    if (data != "<dir>") got[name] = data;
  EXPECT_TRUE(got == files) << "the extracted files differ";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().files_done, files.size());
  EXPECT_EQ(seen.back().bytes_done, seen.back().bytes_total);
}

TEST(ZipExtractInParallel, CancelLeavesWholeFilesInArchiveOrderAndNoTemporaries) {
  TempDir dir;
  std::vector<RawEntry> entries;
  for (int i = 0; i < 200; ++i) entries.push_back(file("f/" + std::to_string(1000 + i), i, 8000));
  entries.push_back(file("f/last-large", 7, 4 << 20));
  write_file(dir / "a.zip", build_zip(entries));
  for (uint64_t cancel_after : {uint64_t{1}, uint64_t{50}, uint64_t{199}}) {
    SCOPED_TRACE(cancel_after);
    const fs::path out = dir / ("out" + std::to_string(cancel_after));
    CancelFlag cancel{false};
    auto r = zip_engine::extract(dir / "a.zip", extract_to(out), cancel, [&](Progress p) {
      if (p.files_done >= cancel_after) cancel = true;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::cancelled);
    // What is there is whole, and a run of entries from the first one on.
    auto got = tree_of(out / "f");
    size_t k = 0;
    for (const auto& [name, data] : got) {
      ASSERT_LT(k, entries.size()) << name;
      EXPECT_EQ("f/" + name, entries[k].name);
      EXPECT_TRUE(data == entries[k].data) << name;
      ++k;
    }
    EXPECT_GE(k, cancel_after);
    EXPECT_LT(k, entries.size());
    EXPECT_EQ(tree_of(out).size(), got.size() + 1);  // nothing but f/ and its files
  }
}
