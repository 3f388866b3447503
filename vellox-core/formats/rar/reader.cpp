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

template <class T>
Result<T> converted(RarResult<T> r, bool password_given) {
  if (!r) return to_engine_error(r.error(), password_given);
  return std::move(*r);
}

}  // namespace

Error to_engine_error(const RarError& e, bool password_given) {
  using K = RarError::Kind;
  switch (e.kind) {
    case K::io: return Error::io(e.io);
    case K::cancelled: return Error::cancelled();
    case K::not_rar: return Error::unsupported("不是有效的 RAR 归档（签名不符）");
    case K::unsupported_version: return Error::unsupported("不支持的 RAR 版本：" + std::to_string(e.number));
    case K::crc_mismatch: return Error::corrupt("数据校验失败：" + e.text);
    case K::blake2_mismatch: return Error::corrupt("BLAKE2 校验失败：" + e.text);
    case K::volume_checksum_mismatch: return Error::corrupt("分卷数据校验失败：" + e.text);
    case K::missing_volume: return Error::other("缺少第 " + std::to_string(e.number) + " 卷，无法解压 " + e.text);
    case K::password_needed: return password_given ? Error::wrong_password() : Error::password_required();
    case K::wrong_password: return Error::wrong_password();
    case K::unsupported_method:
      return Error::unsupported("不支持的 RAR 压缩方法 " + std::to_string(e.number) + "（版本 " +
                                std::to_string(e.number2) + "）");
    case K::unsupported_encryption: return Error::unsupported("不支持的 RAR 加密版本：" + std::to_string(e.number));
    case K::limit: return Error::limit(e.text);
    case K::corrupt: return Error::corrupt(e.text);
  }
  return Error::corrupt(e.text);
}

std::optional<Error> Archive::damage() const {
  if (const auto& d = read_damage()) return to_engine_error(*d, password_given_);
  return std::nullopt;
}
Result<Member> Archive::member(size_t index) const { return converted(read_member(index), password_given_); }
Result<Member> Archive::entry(size_t index) { return converted(read_entry(index), password_given_); }
Result<uint64_t> Archive::copy(size_t index, Sink& out) { return converted(read_copy(index, out), password_given_); }

Result<std::unique_ptr<Archive>> open_rar(RandomAccessFile file, const OpenParams& params) {
  VolumeFiles files;
  files.emplace_back(std::move(file));
  return converted(dispatch(std::move(files), false, params), params.password.has_value());
}

Result<std::unique_ptr<Archive>> open_rar_path(const std::filesystem::path& path, RandomAccessFile file,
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
    if (!f) return Error::io(IoError{f.error().io_code(), f.error().text()});
    files[i] = std::move(*f);
  }
  return converted(dispatch(std::move(files), true, params), params.password.has_value());
}

}  // namespace vellox::rar
