// A call through the C interface as the application makes it: a JSON request in, the answer
// parsed and the library's text handed back.
#pragma once

#include <nlohmann/json.hpp>

#include "vellox.h"

namespace vxffi {

inline nlohmann::json call(char* (*fn)(const char*), const nlohmann::json& request) {
  char* text = fn(request.dump().c_str());
  nlohmann::json answer = nlohmann::json::parse(text);
  vx_free(text);
  return answer;
}

}  // namespace vxffi
