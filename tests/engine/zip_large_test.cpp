// An entry larger than 4 GiB round-trips through ZIP64 size fields. Its source is a sparse file of
// zeros and it is written at level 1, so it costs seconds of CPU and almost no disk: every byte is
// read back through the CRC by `test` and by 7-Zip, and extraction takes the entry behind it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "formats/zip/reader.h"
#include "util.h"
#include "formats/zip/engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

// A folder for the sparse source: in tmpfs where there is one, since reading a hole of a tmpfs file
// hands out the shared zero page, where a disk file system allocates and clears page cache for
// every 4 KiB of zeros (seconds of system time for 4.5 GiB).
struct SourceFolder {
  fs::path path;
  std::optional<TempDir> fallback;
  SourceFolder() {
    std::string tmpl = "/dev/shm/vellox-zip-large-XXXXXX";
    if (::mkdtemp(tmpl.data())) {
      path = tmpl;
    } else {
      fallback.emplace();
      path = fallback->path();
    }
  }
  ~SourceFolder() {
    std::error_code ec;
    if (!fallback) fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(ZipLarge, EntryOverFourGiBRoundTrips) {
  TempDir dir;
  SourceFolder source;
  const uint64_t size = (uint64_t{9} << 29) + 12345;  // 4.5 GiB and a bit: every 32-bit field overflows
  {
    int fd = ::open((source.path / "zeros.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: zeros without the space
    ::close(fd);
  }
  write_file(dir / "tail.txt", "after the big one");
  CancelFlag cancel{false};
  CreateOptions o;
  o.dest = (dir / "big.zip").string();
  o.sources = {(source.path / "zeros.bin").string(), (dir / "tail.txt").string()};
  o.level = 1;
  auto made = zip_engine::create(o, cancel, {});
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->bytes, size + 17);

  auto info = zip_engine::list(dir / "big.zip", {});
  ASSERT_TRUE(info) << info.error().display();
  ASSERT_EQ(info->entries.size(), 2u);
  EXPECT_EQ(info->entries[0].size, size);
  EXPECT_EQ(info->entries[1].size, 17u);

  auto tested = zip_engine::test(dir / "big.zip", {});
  ASSERT_TRUE(tested) << tested.error().display();
  EXPECT_TRUE(tested->warnings.empty());
  EXPECT_EQ(tested->files, 2u);
  EXPECT_EQ(tested->bytes, size + 17);
  if (have_tool("7zz")) {
    EXPECT_EQ(run("7zz t " + quote(dir / "big.zip") + " >/dev/null"), 0);
  }
  if (have_tool("python3")) {
    EXPECT_EQ(run("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                  "assert z.getinfo('zeros.bin').file_size==" + std::to_string(size) +
                  "; assert z.read('tail.txt')==b'after the big one'\" " + quote(dir / "big.zip")),
              0);
  }

  // The entry after the large one is found through the sizes before it. (Writing the 4.5 GiB out
  // again would only measure the disk.)
  ExtractOptions x;
  x.dest = (dir / "out").string();
  x.entries = std::vector<uint64_t>{1};
  auto out = zip_engine::extract(dir / "big.zip", x, cancel, {});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(read_file(dir / "out/tail.txt"), "after the big one");
  EXPECT_FALSE(fs::exists(dir / "out/zeros.bin"));
}
