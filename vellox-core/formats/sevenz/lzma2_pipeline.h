// LZMA2 compression of independent blocks on worker threads, handed back in submission order.
// A file larger than one block becomes several LZMA2 streams, each starting with a dictionary
// reset; with every end mark but the last removed they form one valid LZMA2 stream, which is
// how a large file keeps both cores busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "util.h"

namespace vellox::sevenz {

class Lzma2Pipeline {
 public:
  // `tag` is the caller's (the folder); `compressed` ends with LZMA2's end mark.
  using Sink = std::function<Status(uint64_t tag, std::vector<uint8_t>& compressed)>;

  // `cancel` (when given) and the pipeline's end stop a block being compressed within 64 KiB of
  // input; a block given up that way answers cancelled.
  Lzma2Pipeline(unsigned preset, unsigned workers, const CancelFlag* cancel = nullptr);
  ~Lzma2Pipeline();
  Lzma2Pipeline(const Lzma2Pipeline&) = delete;
  Lzma2Pipeline& operator=(const Lzma2Pipeline&) = delete;

  // Queues a block compressed with `dict_size`. While too many blocks are in flight it waits,
  // handing finished ones to `sink` in order.
  Status submit(std::vector<uint8_t> block, uint32_t dict_size, uint64_t tag, const Sink& sink);
  // Hands every remaining block to `sink`, in order.
  Status drain(const Sink& sink);

 private:
  struct Job {
    uint64_t seq = 0, tag = 0;
    uint32_t dict_size = 0;
    std::vector<uint8_t> in, out;
    bool ok = true;
    bool cancelled = false;
  };
  void work();
  // LZMA2 over job.in into job.out, fed in 64 KiB pieces so that a cancel is seen between them.
  void compress(Job& job);
  Status deliver(const Sink& sink, bool wait_for_one);

  unsigned preset_;
  size_t max_in_flight_;
  std::mutex mu_;
  std::condition_variable job_ready_, job_done_;
  std::deque<Job> pending_;
  std::map<uint64_t, Job> finished_;
  uint64_t next_seq_ = 0, next_out_ = 0;
  bool stop_ = false;
  const CancelFlag* cancel_;
  std::atomic<bool> abandon_{false};  // the pipeline is going away: blocks in progress are dropped
  std::vector<std::thread> threads_;
};

}  // namespace vellox::sevenz
