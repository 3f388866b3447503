// The table of `vx list`: size, packed size, time, attributes, path; totals at the end.
#pragma once

#include <string>

#include "engine_client.h"

namespace vx {

// Writes the table for a successful vx_list answer to standard output.
void print_listing(const Json& answer);

}  // namespace vx
