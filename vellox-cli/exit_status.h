// Exit statuses of vx: one per error code word of the engine, so scripts can tell failures apart
// without parsing messages. The table is also what `vx --help` prints.
#pragma once

#include <string>
#include <string_view>

namespace vx {

enum ExitStatus : int {
  kSuccess = 0,
  kWarnings = 1,      // finished, but the engine reported warnings (skipped entries, CRC mismatches)
  kUsage = 2,         // the command line itself is wrong
  kUnreadable = 13,   // the engine's answer could not be read
};

// The status for an answer's "code" word; unknown words get kUnreadable.
int exit_status_for(std::string_view code);

// The "退出状态" section of the help text.
std::string exit_status_help();

}  // namespace vx
