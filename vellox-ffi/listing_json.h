// The listing answer written straight into text: a listing of hundreds of thousands of entries
// would otherwise spend most of its time building a JSON object per entry.
#pragma once

#include <string>

#include "model.h"

namespace vellox::ffi {

// Exactly what serialising the listing object would give: compact, keys in byte order,
// the answer escaping rules.
std::string listing_answer(const ArchiveInfo& info);

}  // namespace vellox::ffi
