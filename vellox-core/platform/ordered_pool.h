// A fixed set of worker threads that run jobs in any order and hand their results back in the
// order the jobs were submitted: the shape of every "compress in parallel, write in order" loop.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vellox {

template <class R>
class OrderedPool {
 public:
  // Workers for every core the machine reports (at least one). Asked once: the answer comes from
  // reading a file in /sys, and loops that start a pool per block or per entry ask often.
  static size_t default_workers() {
    static const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    return cores;
  }

  explicit OrderedPool(size_t workers = default_workers()) : workers_(std::max<size_t>(1, workers)) {}
  ~OrderedPool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      queue_.clear();  // jobs nobody will collect are dropped; running ones finish
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  size_t workers() const { return workers_; }
  // Jobs submitted whose results have not been taken yet. Callers bound their memory with it:
  // take() before submit() once it reaches their limit.
  size_t pending() const { return slots_.size(); }

  void submit(std::function<R()> job) {
    auto slot = std::make_shared<Slot>();
    slots_.push_back(slot);
    {
      std::lock_guard lock(mu_);
      queue_.push_back({std::move(job), slot});
      // Threads start with the first jobs, so a pool that is never used costs nothing.
      if (threads_.size() < workers_ && threads_.size() < queue_.size() + busy_)
        threads_.emplace_back([this] { run(); });
    }
    work_cv_.notify_one();
  }

  // The result of the oldest job not taken yet, waiting for it when needed. Requires pending() > 0.
  R take() {
    std::shared_ptr<Slot> slot = std::move(slots_.front());
    slots_.pop_front();
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return slot->result.has_value(); });
    return std::move(*slot->result);
  }

  // Waits at most `timeout` for the oldest job not taken yet; true once its result is there, so
  // take() returns at once. Lets a caller report progress while a long job runs. Requires pending() > 0.
  template <class Rep, class Period>
  bool oldest_ready(std::chrono::duration<Rep, Period> timeout) {
    const Slot& slot = *slots_.front();
    std::unique_lock lock(mu_);
    return done_cv_.wait_for(lock, timeout, [&] { return slot.result.has_value(); });
  }

 private:
  struct Slot {
    std::optional<R> result;
  };
  struct Job {
    std::function<R()> fn;
    std::shared_ptr<Slot> slot;
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      R result = job.fn();
      lock.lock();
      --busy_;
      job.slot->result.emplace(std::move(result));
      done_cv_.notify_all();
    }
  }

  size_t workers_;
  std::deque<std::shared_ptr<Slot>> slots_;  // the caller's thread only
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  size_t busy_ = 0;
  bool stopping_ = false;
};

}  // namespace vellox
