// Names of the engine's temporary files. Each is created with O_EXCL under a name nobody can
// predict, and carries the creating process's id, so a later operation in the same folder can
// tell the leftovers of a process that died (a crash, a kill) from those of one still running.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vellox {

// ".{label}.vellox-tmp-{pid}-{random}", or ".vellox-tmp-{pid}-{random}" without a label.
std::string temporary_name(std::string_view label);

// Removes, in the folder open as `dir_fd`, the temporary files of processes that no longer run.
// Best effort: a folder that cannot be read is left alone.
void remove_stale_temporaries(int dir_fd);
void remove_stale_temporaries(const char* folder);

// A file with no name at all until it is complete (O_TMPFILE) in `folder` below `at` (a folder
// descriptor, or AT_FDCWD), open for writing, so a process killed midway leaves nothing behind.
// -1 with errno set; errno is EOPNOTSUPP where this system cannot make one that could be named
// later (an older kernel, a file system without it, no /proc): the caller then makes a named
// temporary instead.
int open_unnamed(int at, const char* folder, mode_t mode);

// Gives the unnamed file `fd` the name `name` below `dir_fd` (or AT_FDCWD); never replaces what
// is there. False with errno set (EEXIST when the name is taken).
bool link_unnamed(int fd, int dir_fd, const char* name);

}  // namespace vellox
