#include "formats/sevenz/lzma2_pipeline.h"

#include <lzma.h>

#include <cmath>
#include <cstring>

namespace vellox::sevenz {

namespace {

// True when every 64 KiB piece of the block looks like noise (order-0 entropy close to 8 bits a
// byte): compressed media, archives, encrypted data. LZMA would end up storing such data as
// uncompressed chunks anyway, after spending most of its time searching for matches.
bool looks_incompressible(const std::vector<uint8_t>& b) {
  constexpr size_t kPiece = 65536;
  if (b.size() < kPiece) return false;
  for (size_t at = 0; at + kPiece <= b.size(); at += kPiece) {
    uint32_t counts[256] = {};
    for (size_t i = 0; i < kPiece; i++) counts[b[at + i]]++;
    double bits = 0;
    for (uint32_t c : counts)
      if (c) bits -= c * std::log2(double(c) / kPiece);
    if (bits / kPiece < 7.97) return false;
  }
  return true;
}

// LZMA2's uncompressed chunks: a dictionary reset on the first, 64 KiB each, then the end mark.
std::vector<uint8_t> stored_chunks(const std::vector<uint8_t>& b) {
  std::vector<uint8_t> out;
  out.reserve(b.size() + b.size() / 65536 * 3 + 4);
  for (size_t at = 0; at < b.size(); at += 65536) {
    size_t n = std::min<size_t>(65536, b.size() - at);
    out.push_back(at == 0 ? 0x01 : 0x02);
    out.push_back(static_cast<uint8_t>((n - 1) >> 8));
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
  }
  out.push_back(0x00);
  return out;
}

}  // namespace

Lzma2Pipeline::Lzma2Pipeline(unsigned preset, unsigned workers, const CancelFlag* cancel)
    : preset_(preset), max_in_flight_(workers + 1), cancel_(cancel) {
  for (unsigned i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
}

Lzma2Pipeline::~Lzma2Pipeline() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  abandon_ = true;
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
    if (looks_incompressible(job.in)) {
      job.out = stored_chunks(job.in);
      std::vector<uint8_t>().swap(job.in);
      std::lock_guard lock(mu_);
      finished_.emplace(job.seq, std::move(job));
      job_done_.notify_all();
      continue;
    }
    compress(job);
    std::vector<uint8_t>().swap(job.in);
    {
      std::lock_guard lock(mu_);
      finished_.emplace(job.seq, std::move(job));
    }
    job_done_.notify_all();
  }
}

void Lzma2Pipeline::compress(Job& job) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, preset_);
  opt.dict_size = job.dict_size;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  job.ok = lzma_raw_encoder(&strm, f) == LZMA_OK;
  job.out.resize(job.ok ? lzma_stream_buffer_bound(job.in.size()) : 0);
  size_t fed = 0;
  while (job.ok) {
    if (abandon_.load() || (cancel_ && cancel_->load())) {
      job.ok = false;
      job.cancelled = true;
      break;
    }
    // The output buffer holds the worst case, so each call only stops for want of input.
    const size_t piece = std::min(kChunk, job.in.size() - fed);
    strm.next_in = job.in.data() + fed;
    strm.avail_in = piece;
    strm.next_out = job.out.data() + strm.total_out;
    strm.avail_out = job.out.size() - strm.total_out;
    fed += piece;
    const lzma_ret r = lzma_code(&strm, fed == job.in.size() ? LZMA_FINISH : LZMA_RUN);
    if (r == LZMA_STREAM_END) break;
    job.ok = r == LZMA_OK && (fed < job.in.size() || strm.avail_out > 0);
  }
  job.out.resize(job.ok ? strm.total_out : 0);
  lzma_end(&strm);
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
    if (job.cancelled) return Error::cancelled();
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
