/*
 * Refuses every 7z update with an unsupported error, without reading the plan, options or archive.
 */
#include "update/update.h"

namespace vellox::editing {

Result<Summary> sevenz(const std::filesystem::path&, const UpdateOptions&, const Plan&, const CancelFlag&,
                       const ProgressSink&) {
  return Error::unsupported("暂不支持修改 7Z 格式");
}

}  // namespace vellox::editing
