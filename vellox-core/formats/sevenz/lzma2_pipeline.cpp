#include "formats/sevenz/lzma2_pipeline.h"

#include <lzma.h>

namespace vellox::sevenz {

Lzma2Pipeline::Lzma2Pipeline(unsigned preset, unsigned workers)
    : preset_(preset), max_in_flight_(workers + 1) {
  for (unsigned i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
}

Lzma2Pipeline::~Lzma2Pipeline() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  job_ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void Lzma2Pipeline::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      job_ready_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      job = std::move(pending_.front());
      pending_.pop_front();
    }
    if (job.in.empty()) {  // a folder's end: just LZMA2's end mark
      job.out = {0x00};
      std::lock_guard lock(mu_);
      finished_.emplace(job.seq, std::move(job));
      job_done_.notify_all();
      continue;
    }
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, preset_);
    opt.dict_size = job.dict_size;
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    job.out.resize(lzma_stream_buffer_bound(job.in.size()));
    size_t out_pos = 0;
    job.ok = lzma_raw_buffer_encode(f, nullptr, job.in.data(), job.in.size(), job.out.data(), &out_pos,
                                    job.out.size()) == LZMA_OK;
    job.out.resize(out_pos);
    std::vector<uint8_t>().swap(job.in);
    {
      std::lock_guard lock(mu_);
      finished_.emplace(job.seq, std::move(job));
    }
    job_done_.notify_all();
  }
}

Status Lzma2Pipeline::deliver(const Sink& sink, bool wait_for_one) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      if (wait_for_one) job_done_.wait(lock, [&] { return finished_.count(next_out_) > 0; });
      auto it = finished_.find(next_out_);
      if (it == finished_.end()) return {};
      job = std::move(it->second);
      finished_.erase(it);
      next_out_++;
    }
    if (!job.ok) return Error::other("LZMA2 编码失败");
    VX_TRY(sink(job.tag, job.out));
    wait_for_one = false;
  }
}

Status Lzma2Pipeline::submit(std::vector<uint8_t> block, uint32_t dict_size, uint64_t tag, const Sink& sink) {
  while (next_seq_ - next_out_ >= max_in_flight_) VX_TRY(deliver(sink, true));
  Job job;
  job.seq = next_seq_++;
  job.tag = tag;
  job.dict_size = dict_size;
  job.in = std::move(block);
  {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(job));
  }
  job_ready_.notify_one();
  return deliver(sink, false);
}

Status Lzma2Pipeline::drain(const Sink& sink) {
  while (next_out_ < next_seq_) VX_TRY(deliver(sink, true));
  return {};
}

}  // namespace vellox::sevenz
