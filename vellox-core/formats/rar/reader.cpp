// Chooses the RAR backend by the signature at the start of the file.
#include "formats/rar/reader.h"

#include <algorithm>
#include <cstring>

#include "input/sfx.h"

namespace vellox::rar {

namespace {
constexpr uint8_t kRar5Signature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr uint8_t kRar4Signature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};

// Opens with the backend that the first file's signature names.
RarResult<std::unique_ptr<Archive>> dispatch(VolumeFiles files, bool is_set, const OpenParams& params) {
  const auto first = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.has_value(); });
  const RandomAccessFile& file = **first;  // callers give at least one file
  uint8_t head[8] = {};
  auto got = file.read_at(0, head, sizeof head);
  if (!got) return RarError::from_io(IoError{got.error().io_code(), got.error().text()});
  if (*got >= 8 && std::memcmp(head, kRar5Signature, 8) == 0) return open_rar5(std::move(files), is_set, params);
  if (*got >= 7 && std::memcmp(head, kRar4Signature, 7) == 0) return open_rar4(std::move(files), is_set, params);
  // Rar!\x1A\x07 followed by another version byte: a format newer than we know.
  if (*got >= 7 && std::memcmp(head, kRar5Signature, 6) == 0) return RarError::unsupported_version(head[6] + 1u);
  return RarError::not_rar();
}

// A volume of a set; the program that is a self-extracting set's first volume is read from where
// its archive starts, and one that carries no RAR archive is no volume of the set.
Result<std::optional<RandomAccessFile>> open_volume(const std::filesystem::path& path) {
  auto file = RandomAccessFile::open(path);
  if (!file) return std::move(file).error();
  if (!is_program(path)) return std::optional<RandomAccessFile>(std::move(*file));
  const auto appended = find_appended_archive(*file);
  if (!appended || appended->format != Format::rar) return std::optional<RandomAccessFile>();
  auto archive = RandomAccessFile::open_parts({path}, appended->offset);
  if (!archive) return std::move(archive).error();
  return std::optional<RandomAccessFile>(std::move(*archive));
}

}  // namespace

RarResult<std::unique_ptr<Archive>> open_rar(RandomAccessFile file, const OpenParams& params) {
  VolumeFiles files;
  files.emplace_back(std::move(file));
  return dispatch(std::move(files), false, params);
}

RarResult<std::unique_ptr<Archive>> open_rar_path(const std::filesystem::path& path, RandomAccessFile file,
                                                  const OpenParams& params) {
  auto alone = open_rar(std::move(file), params);
  // What the given file says on its own decides: not a volume, or unreadable, it is the answer.
  if (!alone || !(*alone)->is_volume()) return alone;
  auto paths = rar_volume_paths(path);
  if (std::count_if(paths.begin(), paths.end(), [](const auto& p) { return !p.empty(); }) < 2) return alone;
  VolumeFiles files(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) continue;
    auto f = open_volume(paths[i]);
    if (!f) return RarError::from_io(IoError{f.error().io_code(), f.error().text()});
    files[i] = std::move(*f);
  }
  return dispatch(std::move(files), true, params);
}

}  // namespace vellox::rar
