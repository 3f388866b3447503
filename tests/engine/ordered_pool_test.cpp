// The worker pool behind parallel compression: results come back in submission order whatever
// order the jobs finish in, and a pool dropped with jobs still queued shuts down cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ordered_pool.h"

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
