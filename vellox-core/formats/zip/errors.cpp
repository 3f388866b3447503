/*
 * Turns ZIP failures into the engine's error kinds; damage and a missing entry both count as
 * corrupt.
 */
#include "formats/zip/errors.h"

namespace vellox::zip {

Error invalid_archive(std::string detail) { return Error::corrupt("无效的 ZIP 压缩包：" + detail); }

Error unsupported(std::string detail) { return Error::unsupported(std::move(detail)); }

Error entry_not_found() { return Error::corrupt("压缩包中没有指定的条目"); }

}  // namespace vellox::zip
