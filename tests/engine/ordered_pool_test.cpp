// The worker pool behind parallel compression: results come back in submission order whatever
// order the jobs finish in, and a pool dropped with jobs still queued shuts down cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pipeline/ordered_files.h"
#include "platform/ordered_pool.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace vellox;

namespace {

// Busy work whose cost falls with `i`, so later jobs tend to finish before earlier ones.
uint64_t churn(int i) {
  uint64_t x = static_cast<uint64_t>(i) + 1;
  for (int k = 0; k < (200 - i) * 2000; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x;
}

}  // namespace

TEST(OrderedPool, ResultsComeBackInSubmissionOrder) {
  for (size_t workers : {1u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    OrderedPool<std::pair<int, uint64_t>> pool(workers);
    std::vector<int> taken;
    for (int i = 0; i < 200; ++i) {
      if (pool.pending() >= 2 * workers) taken.push_back(pool.take().first);
      pool.submit([i] { return std::pair<int, uint64_t>(i, churn(i)); });
    }
    while (pool.pending() > 0) taken.push_back(pool.take().first);
    ASSERT_EQ(taken.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(taken[i], i);
  }
}

TEST(OrderedPool, DroppedWithQueuedJobs) {
  std::atomic<int> ran{0};
  {
    OrderedPool<int> pool(2);
    for (int i = 0; i < 100; ++i) pool.submit([&ran, i] {
      ++ran;
      return static_cast<int>(churn(i % 50) & 1);
    });
    pool.take();
  }
  // The destructor returned: jobs nobody collects were dropped or finished, none is left running.
  int after = ran.load();
  EXPECT_GE(after, 1);
  EXPECT_EQ(ran.load(), after);
}

TEST(OrderedPool, OldestReadyWaitsForTheOldestJobOnly) {
  OrderedPool<int> pool(2);
  std::atomic<bool> release{false};
  pool.submit([&release] {
    while (!release.load()) std::this_thread::yield();
    return 1;
  });
  pool.submit([] { return 2; });
  // However soon the second job is done, the first one is what take() returns.
  EXPECT_FALSE(pool.oldest_ready(std::chrono::milliseconds(20)));
  release = true;
  while (!pool.oldest_ready(std::chrono::milliseconds(20))) {
  }
  EXPECT_EQ(pool.take(), 1);
  while (!pool.oldest_ready(std::chrono::milliseconds(20))) {
  }
  EXPECT_EQ(pool.take(), 2);
}

// Files written on workers hold their decoders' windows while they run: however many workers
// there are, files whose windows together pass the bound are not written at once, so a file with
// a window larger than the bound is written alone.
TEST(OrderedFiles, DecoderWindowsBoundTheFilesInFlight) {
  vellox::testing::Scratch dir;
  auto disk = DiskWriter::open(dir.path(), OverwritePolicy::rename);
  ASSERT_TRUE(disk.ok());
  CancelFlag cancel{false};
  std::atomic<uint64_t> written{0};
  OrderedFiles files(*disk, 4, cancel, written, {});
  std::atomic<int> running{0}, most{0};
  auto fill = [&](EntryFile& out) -> Status {
    int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Long enough for the other workers to start whatever the pool let them have.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --running;
    return out.write(reinterpret_cast<const uint8_t*>("x"), 1);
  };
  const uint64_t window = OrderedFiles::kMemoryInFlight / 2 + 1;  // two never fit together
  std::vector<std::string> warnings;
  for (int i = 0; i < 6; ++i) {
    auto entry = disk->admit("f" + std::to_string(i), warnings);
    ASSERT_TRUE(entry);
    auto out = files.create_file(*entry, warnings);
    ASSERT_TRUE(out.ok() && *out);
    ASSERT_TRUE(files.submit(*entry, std::move(**out), 1, fill, window).ok());
  }
  ASSERT_TRUE(files.settle_all().ok());
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(fs::exists(dir / "f5"));
}
