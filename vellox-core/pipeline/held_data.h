// An entry's data held in memory, for a worker to write while the cursor reads on: how small
// entries of formats that must be read in order still go out on every core. The gaps of
// sparse data stay gaps. Only for entries whose declared size is small; data beyond that size
// is damage.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pipeline/entry_output.h"

namespace vellox {

class HeldData : public EntryOutput {
 public:
  HeldData(uint64_t size, std::string name) : size_(size), name_(std::move(name)) {}

  Status skip(uint64_t n) override {
    if (n > size_ - pos_) return Error::corrupt("数据已损坏：" + name_);
    pos_ += n;
    return {};
  }
  Status write(const uint8_t* buf, size_t n) override {
    if (n > size_ - pos_) return Error::corrupt("数据已损坏：" + name_);
    if (!runs_.empty() && runs_.back().first + runs_.back().second == pos_)
      runs_.back().second += n;
    else
      runs_.emplace_back(pos_, n);
    data_.insert(data_.end(), buf, buf + n);
    pos_ += n;
    return {};
  }
  Status write_to(EntryOutput& out) const {
    uint64_t pos = 0;
    size_t at = 0;
    for (const auto& [offset, length] : runs_) {
      VX_TRY(out.skip(offset - pos));
      VX_TRY(out.write(data_.data() + at, length));
      pos = offset + length;
      at += length;
    }
    return out.skip(pos_ - pos);
  }

 private:
  uint64_t size_, pos_ = 0;
  std::string name_;
  std::vector<uint8_t> data_;                      // the runs, back to back
  std::vector<std::pair<uint64_t, size_t>> runs_;  // each run's offset in the file and length
};

}  // namespace vellox
