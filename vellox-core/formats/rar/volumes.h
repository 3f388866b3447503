// The volumes of a RAR set: finding them beside one of them by RAR's two naming rules, and
// reading a member's packed data that runs on from one volume into the next.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "util.h"

namespace vellox::rar {

// The files an archive is read from, in volume order: one file, or the volumes of a set, where
// position 0 is the first volume and an empty slot a volume that is not there.
using VolumeFiles = std::vector<std::optional<RandomAccessFile>>;

// One stretch of a member's packed data inside one volume.
struct Piece {
  size_t volume = 0;  // position in VolumeFiles
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The paths of the set that `given` belongs to, by position: name.part1.rar, name.part2.rar, …
// (any number of digits) or name.rar, name.r00 … name.r99, name.s00 …; the first volume of a
// self-extracting set is a program, name.part1.exe or name.exe. Positions run up to the highest
// volume found in the folder; a path is empty where that volume is not there. Empty when the
// name follows neither rule.
std::vector<std::filesystem::path> rar_volume_paths(const std::filesystem::path& given);

// Whether a volume's name is a program's (a self-extracting set's first volume).
bool is_program(const std::filesystem::path& path);

// Reads the pieces one after another, as if they were one stretch of one file.
class PiecesReader : public ByteReader {
 public:
  PiecesReader(const VolumeFiles& files, std::vector<Piece> pieces) : files_(files), pieces_(std::move(pieces)) {}
  Result<size_t> read(uint8_t* buf, size_t n) override;

 private:
  const VolumeFiles& files_;
  std::vector<Piece> pieces_;
  size_t at_ = 0;        // current piece
  uint64_t done_ = 0;    // bytes of it already read
};

}  // namespace vellox::rar
