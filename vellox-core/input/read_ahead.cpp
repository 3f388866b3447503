#include "input/read_ahead.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vellox {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kDepth = 8;  // chunks decoded ahead: 512 KiB at most
// A side that waits for the other is woken only once the queue has crossed half way, not for every
// chunk: either side may be the faster one, and a wake-up per 64 KiB costs more than the copying.
constexpr size_t kWakeAt = kDepth / 2;

class ReadAhead : public ByteReader {
 public:
  explicit ReadAhead(std::unique_ptr<ByteReader> source) : source_(std::move(source)) {
    thread_ = std::thread([this] { produce(); });
  }
  ~ReadAhead() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    space_.notify_all();
    thread_.join();
  }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (n == 0) return size_t{0};
    if (at_ == current_.size()) {
      std::unique_lock lock(mutex_);
      if (filled_.empty()) ready_.wait(lock, [&] { return filled_.size() >= kWakeAt || ended_; });
      if (filled_.empty()) {
        if (failure_) return *failure_;
        return size_t{0};
      }
      spare_.push_back(std::move(current_));
      current_ = std::move(filled_.front());
      filled_.pop_front();
      at_ = 0;
      const bool wake = filled_.size() == kWakeAt;
      lock.unlock();
      if (wake) space_.notify_one();
    }
    const size_t take = std::min(n, current_.size() - at_);
    std::copy_n(current_.data() + at_, take, buf);
    at_ += take;
    return take;
  }

 private:
  void produce() {
    for (;;) {
      std::vector<uint8_t> chunk;
      {
        std::unique_lock lock(mutex_);
        if (filled_.size() >= kDepth) space_.wait(lock, [&] { return stopping_ || filled_.size() <= kWakeAt; });
        if (stopping_) return;
        if (!spare_.empty()) {
          chunk = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      chunk.resize(kChunk);
      auto got = source_->read(chunk.data(), chunk.size());
      std::lock_guard lock(mutex_);
      if (!got || *got == 0) {
        if (!got) failure_ = std::move(got).error();
        ended_ = true;
        ready_.notify_one();
        return;
      }
      chunk.resize(*got);
      filled_.push_back(std::move(chunk));
      if (filled_.size() == kWakeAt) ready_.notify_one();
    }
  }

  std::unique_ptr<ByteReader> source_;  // used only by the thread once it runs
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a chunk or the end is there
  std::condition_variable space_;  // room for another chunk, or stop
  std::deque<std::vector<uint8_t>> filled_;
  std::vector<std::vector<uint8_t>> spare_;  // chunks the caller is done with, for reuse
  std::optional<Error> failure_;
  bool ended_ = false;
  bool stopping_ = false;
  std::vector<uint8_t> current_;  // the caller's chunk and how far it has read it
  size_t at_ = 0;
};

}  // namespace

std::unique_ptr<ByteReader> read_ahead(std::unique_ptr<ByteReader> source) {
  return std::make_unique<ReadAhead>(std::move(source));
}

}  // namespace vellox
