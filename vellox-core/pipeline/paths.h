// Entry path safety: untrusted entry names become paths inside the destination, or are refused.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "model.h"

namespace vellox {

// Name to a safe relative path ("a/b/c.txt"), or an unsafe_path error.
Result<std::string> sanitize(std::string_view name);
// The keep-both candidate number `number` (1 to kKeepBothTries) for a file name: "report (1).pdf".
std::string keep_both_name(const std::filesystem::path& file, int number);
inline constexpr int kKeepBothTries = 9999;
// Whether a symbolic link at `relative` (a sanitised path) holding `target` points inside the
// destination: a relative target whose leading ".." steps stay within the link's own depth and
// that goes only downward after them. A ".." after a named component is refused, since that
// component may itself be a link and make the climb end somewhere else.
bool link_stays_inside(std::string_view relative, std::string_view target);
// Listing form: "/" separators, no leading "./", no trailing "/".
std::string display_path(std::string_view name);

}  // namespace vellox
