#include "pipeline/damaged_entries.h"

namespace vellox {

Status DamagedEntries::skip(const std::string& name, Error e) {
  if (e.kind() != Error::Kind::corrupt) return e;
  // A reader's text that does not name the entry gets the name the listing shows.
  std::string text = e.text();
  if (text.find(name) == std::string::npos) text = name + "：" + text;
  texts_.push_back(std::move(text));
  return {};
}

Result<Summary> DamagedEntries::answer(Summary summary) const {
  if (texts_.empty()) return summary;
  std::string text;
  for (const std::string& t : texts_) text += (text.empty() ? "" : "；") + t;
  return Error::corrupt(std::move(text)).with_files(summary.files);
}

}  // namespace vellox
