// Self-extracting archives: a Windows (PE), Linux (ELF) or macOS (Mach-O, thin or universal)
// program with an archive appended, or an archive behind a stub of any other kind.
#pragma once

#include <cstdint>
#include <optional>

#include "model.h"
#include "util.h"

namespace vellox {

struct Appended {
  Format format;
  uint64_t offset;  // where the archive starts in the file
};

// The end of the image of the program `file` is; nothing when it is no program we know.
std::optional<uint64_t> program_image_end(const RandomAccessFile& file);

// The archive appended to the program `file` holds, looked for from the end of the program's
// image over the next few MiB. Nothing when the file is no program we know or carries none.
std::optional<Appended> find_appended_archive(const RandomAccessFile& file);

// The archive behind a stub of any other kind: the first 16 MiB of a file that is no program
// are searched for a signature that validates in full. Nothing when there is none.
std::optional<Appended> find_archive_behind_stub(const RandomAccessFile& file);

}  // namespace vellox
