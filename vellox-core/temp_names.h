// Names of the engine's temporary files. Each is created with O_EXCL under a name nobody can
// predict, and carries the creating process's id, so a later operation in the same folder can
// tell the leftovers of a process that died (a crash, a kill) from those of one still running.
#pragma once

#include <string>
#include <string_view>

namespace vellox {

// ".{label}.vellox-tmp-{pid}-{random}", or ".vellox-tmp-{pid}-{random}" without a label.
std::string temporary_name(std::string_view label);

// Removes, in the folder open as `dir_fd`, the temporary files of processes that no longer run.
// Best effort: a folder that cannot be read is left alone.
void remove_stale_temporaries(int dir_fd);

}  // namespace vellox
