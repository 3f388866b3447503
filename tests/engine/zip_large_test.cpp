// An entry larger than 4 GiB round-trips through ZIP64 size fields. Slow (minutes of disk work),
// so it runs only with VX_ZIP_LARGE=1 in the environment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "formats/zip/reader.h"
#include "util.h"
#include "zip_engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

TEST(ZipLarge, EntryOverFourGiBRoundTrips) {
  if (!std::getenv("VX_ZIP_LARGE")) GTEST_SKIP() << "set VX_ZIP_LARGE=1 to run";
  TempDir dir;
  const uint64_t size = (uint64_t{9} << 29) + 12345;  // 4.5 GiB and a bit: every 32-bit field overflows
  {
    int fd = ::open((dir / "zeros.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: zeros without the disk space
    ::close(fd);
  }
  write_file(dir / "tail.txt", "after the big one");
  CancelFlag cancel{false};
  CreateOptions o;
  o.dest = (dir / "big.zip").string();
  o.sources = {(dir / "zeros.bin").string(), (dir / "tail.txt").string()};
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
  if (have_tool("7zz")) {
    EXPECT_EQ(run("7zz t " + quote(dir / "big.zip") + " >/dev/null"), 0);
  }
  if (have_tool("python3")) {
    EXPECT_EQ(run("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                  "assert z.getinfo('zeros.bin').file_size==" + std::to_string(size) +
                  "; assert z.read('tail.txt')==b'after the big one'\" " + quote(dir / "big.zip")),
              0);
  }

  fs::remove(dir / "zeros.bin");
  ExtractOptions x;
  x.dest = (dir / "out").string();
  auto out = zip_engine::extract(dir / "big.zip", x, cancel, {});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(fs::file_size(dir / "out/zeros.bin"), size);
  EXPECT_EQ(run("cmp -n " + std::to_string(size) + " " + quote(dir / "out/zeros.bin") + " /dev/zero"), 0);
  EXPECT_EQ(read_file(dir / "out/tail.txt"), "after the big one");
}
