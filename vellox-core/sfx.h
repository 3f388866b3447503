// Self-extracting archives: a Windows (PE) or Linux (ELF) program with an archive appended.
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

// The archive appended to the program `file` holds, looked for from the end of the program's
// image over the next few MiB. Nothing when the file is no PE or ELF program or carries none.
std::optional<Appended> find_appended_archive(const RandomAccessFile& file);

}  // namespace vellox
