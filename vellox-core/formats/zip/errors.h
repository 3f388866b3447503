// The ZIP reader's and writer's failures, made directly as the engine's error kinds: wrong and
// missing passwords are Error::wrong_password() and Error::password_required() themselves.
#pragma once

#include <string>

#include "model.h"

namespace vellox::zip {

// A damaged or malformed archive: "无效的 ZIP 压缩包：{detail}".
Error invalid_archive(std::string detail);
// A method or feature this reader does not handle; `detail` names it.
Error unsupported(std::string detail);
// An entry index past the archive's table.
Error entry_not_found();

}  // namespace vellox::zip
