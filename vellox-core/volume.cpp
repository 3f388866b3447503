// Placeholder: the foundation work fills this in.
#include "volume.h"

namespace vellox {
// Joins the base, a dot and the part number in decimal without zero padding, so base "a.zip" with
// n 1 gives "a.zip.1", and n 12 gives "a.zip.12".
fs::path part_path(const fs::path& base, uint64_t n) { return base.string() + "." + std::to_string(n); }
std::optional<fs::path> volume_base(const fs::path&) { return std::nullopt; }
std::vector<std::pair<uint64_t, fs::path>> existing_parts(const fs::path&) { return {}; }
TempJoin::~TempJoin() {}
Result<TempJoin> join_to_temp(const fs::path& base) { return Error::other("找不到分卷：" + base.string()); }
Result<std::vector<fs::path>> split(const fs::path& path, uint64_t, const CancelFlag&) {
  return std::vector<fs::path>{path};
}
}  // namespace vellox
