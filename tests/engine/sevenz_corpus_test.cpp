// The corpus of real 7z archives (tests/corpus/7z): every archive 7-Zip tests as sound lists with the
// manifest's names, sizes and CRCs and extracts with matching CRCs; the rest end in a clear error.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine.h"
#include "pipeline/paths.h"
#include "sevenz_test_util.h"

using namespace vellox;
using namespace sztest;

namespace {

struct ManifestEntry {
  std::string path, kind;
  uint64_t size = 0;
  std::optional<uint32_t> crc;
  bool encrypted = false;
  std::string method;
};
struct ManifestArchive {
  std::string name, password;
  bool sound = false;
  std::vector<ManifestEntry> entries;
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

std::vector<ManifestArchive> read_manifest(const fs::path& dir) {
  std::vector<ManifestArchive> out;
  std::istringstream in(read_file(dir / "MANIFEST.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) {
      auto f = split_tabs(line.substr(2));
      if (f.size() < 3 || f[1].rfind("password=", 0) != 0) continue;
      // Debian's 7zz has no Zstandard, LZ4 or Brotli coder, so it refuses these; they are sound.
      static const std::set<std::string> kBeyond7zz = {"lz4.7z", "zstd.7z", "p7zip-zstd.7z", "zstdmt-brotli.7z"};
      out.push_back({f[0], f[1].substr(9), f[2] == "7zz-test=ok" || kBeyond7zz.count(f[0]) > 0, {}});
    } else if (!line.empty() && !out.empty()) {
      auto f = split_tabs(line);
      if (f.size() < 6) continue;
      // 7-Zip shows names stored with backslashes as they are; the engine lists them with "/".
      for (char& c : f[0])
        if (c == '\\') c = '/';
      ManifestEntry e{f[0], f[1], std::stoull(f[2]), std::nullopt, f[4] == "+", f[5]};
      if (!f[3].empty()) e.crc = static_cast<uint32_t>(std::stoul(f[3], nullptr, 16));
      out.back().entries.push_back(e);
    }
  }
  return out;
}

}  // namespace

TEST(SevenZipCorpus, SoundArchivesMatchTheManifestAndDamagedOnesFailClearly) {
  fs::path dir = fs::path(VX_CORPUS_DIR) / "7z";
  auto archives = read_manifest(dir);
  ASSERT_GT(archives.size(), 50u);
  Scratch scratch;
  CancelFlag cancel{false};
  for (const auto& a : archives) {
    SCOPED_TRACE(a.name);
    OpenOptions o;
    if (!a.password.empty()) o.password = a.password;
    fs::path path = dir / a.name;

    auto info = vellox::list(path, o);
    if (!a.sound) {
      auto t = info.ok() ? vellox::test(path, o) : Result<Summary>(info.error());
      ASSERT_FALSE(t.ok());
      EXPECT_FALSE(t.error().display().empty());
      continue;
    }
    ASSERT_TRUE(info.ok()) << info.error().display();
    // Both list in archive order.
    ASSERT_EQ(info->entries.size(), a.entries.size());
    std::map<std::string, int> uses;
    for (size_t i = 0; i < a.entries.size(); i++) {
      const auto& m = a.entries[i];
      const Entry& e = info->entries[i];
      SCOPED_TRACE(m.path);
      uses[m.path]++;
      EXPECT_EQ(e.path, m.path);
      EXPECT_EQ(e.is_dir, m.kind == "dir");
      EXPECT_EQ(e.size, m.size);
      EXPECT_EQ(e.crc, m.crc);
      EXPECT_EQ(e.encrypted, m.encrypted);
    }
    ExtractOptions x;
    x.dest = (scratch / a.name).string();
    x.password = o.password;
    auto done = vellox::extract(path, x, cancel, {});
    ASSERT_TRUE(done.ok()) << done.error().display();
    for (const auto& m : a.entries) {
      if (m.kind != "file" || uses[m.path] > 1) continue;  // same-named entries get numbered names
      SCOPED_TRACE(m.path);
      if (!sanitize(m.path).ok()) {  // an absolute or escaping name is skipped with a warning
        EXPECT_FALSE(done->warnings.empty());
        continue;
      }
      // A link made as a link holds its target as its data.
      const fs::path out = fs::path(x.dest) / m.path;
      std::string data = fs::is_symlink(out) ? fs::read_symlink(out).string() : read_file(out);
      EXPECT_EQ(data.size(), m.size);
      if (m.crc) EXPECT_EQ(crc_of(data), *m.crc);
    }
  }
}
