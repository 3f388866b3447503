// Where an archive's bytes lie: one file, or the parts of a split or spanned set read in place as
// one stream, possibly starting after the program of a self-extracting archive.
#pragma once

#include <filesystem>
#include <memory>
#include <type_traits>
#include <vector>

#include "model.h"
#include "util.h"

namespace vellox {

class PeekedReader;  // input/standard_input.h

struct ArchiveSource {
  // A plain file is its own source; the conversion lets callers keep passing paths (or texts).
  template <class P, class = std::enable_if_t<std::is_constructible_v<std::filesystem::path, const P&>>>
  ArchiveSource(const P& path)  // NOLINT(google-explicit-constructor)
      : parts{std::filesystem::path(path)}, name(path) {}
  ArchiveSource(std::vector<std::filesystem::path> parts_in_order, std::filesystem::path shown)
      : parts(std::move(parts_in_order)), name(std::move(shown)) {}

  std::vector<std::filesystem::path> parts;  // in reading order
  std::filesystem::path name;                // the archive as the user names it (a set's base name)
  uint64_t offset = 0;                       // where the archive starts in the joined stream
  // An archive that comes down a pipe instead of from files (no parts): read once, front to
  // back, by the formats that read so (formats/tar/prepared).
  std::shared_ptr<PeekedReader> stream;

  Result<RandomAccessFile> open() const { return RandomAccessFile::open_parts(parts, offset); }
};

}  // namespace vellox
