// Archives cut byte for byte into name.001, name.002, …: joining for reading, splitting after writing.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "model.h"

namespace vellox {

namespace fs = std::filesystem;

fs::path part_path(const fs::path& base, uint64_t n);
std::optional<fs::path> volume_base(const fs::path& path);
std::vector<std::pair<uint64_t, fs::path>> existing_parts(const fs::path& base);

// A temporary joined file, deleted when dropped.
class TempJoin {
 public:
  explicit TempJoin(fs::path path) : path_(std::move(path)) {}
  TempJoin(TempJoin&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempJoin& operator=(TempJoin&&) = delete;
  ~TempJoin();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Result<TempJoin> join_to_temp(const fs::path& base);
Result<std::vector<fs::path>> split(const fs::path& path, uint64_t size, const CancelFlag& cancel);

}  // namespace vellox
