// Placeholder: the foundation work fills this in.
#include "paths.h"

namespace vellox {
Result<std::string> sanitize(std::string_view name) { return std::string(name); }
Result<std::filesystem::path> join_inside(const std::filesystem::path& root, const std::filesystem::path& relative) {
  return root / relative;
}
std::optional<std::filesystem::path> resolve_target(const std::filesystem::path& target, OverwritePolicy) { return target; }
std::string display_path(std::string_view name) { return std::string(name); }
}  // namespace vellox
