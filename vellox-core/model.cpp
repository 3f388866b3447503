#include "model.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace vellox {

std::string_view format_word(Format f) {
  static constexpr std::string_view words[] = {"zip",      "7z",    "tar",    "tar.gz",  "tar.bz2", "tar.xz", "tar.zst",
                                               "gz",       "bz2",   "xz",     "zst",     "rar",     "tar.lzma", "tar.Z",
                                               "tar.lz",   "tar.lz4", "lzma", "Z",       "lz",      "lz4",    "iso",
                                               "cab",      "lha",   "cpio",   "ar",      "rpm",     "xar",    "unknown"};
  static_assert(std::size(words) == static_cast<size_t>(Format::unknown) + 1);
  return words[static_cast<size_t>(f)];
}

bool is_single_stream(Format f) {
  switch (f) {
    case Format::gz: case Format::bz2: case Format::xz: case Format::zst:
    case Format::lzma: case Format::z: case Format::lz: case Format::lz4:
      return true;
    default:
      return false;
  }
}

std::string_view format_label(Format f) {
  switch (f) {
    case Format::tar: return "TAR";
    case Format::tar_bz2: return "TAR.BZ2";
    case Format::tar_xz: return "TAR.XZ";
    case Format::tar_zst: return "TAR.ZST";
    case Format::gz: return "GZ";
    case Format::bz2: return "BZ2";
    case Format::xz: return "XZ";
    case Format::zst: return "ZST";
    case Format::rar: return "RAR";
    case Format::tar_lzma: return "TAR.LZMA";
    case Format::tar_z: return "TAR.Z";
    case Format::tar_lz: return "TAR.LZ";
    case Format::tar_lz4: return "TAR.LZ4";
    case Format::lzma: return "LZMA";
    case Format::z: return "Z";
    case Format::lz: return "LZ";
    case Format::lz4: return "LZ4";
    case Format::iso: return "ISO";
    case Format::cab: return "CAB";
    case Format::lha: return "LHA";
    case Format::cpio: return "CPIO";
    case Format::ar: return "AR";
    case Format::rpm: return "RPM";
    case Format::xar: return "XAR";
    case Format::unknown: return "未知";
    default: return format_word(f);  // creatable formats have no label of their own
  }
}

namespace {

// The system's failures that users meet while reading and writing files, in the engine's own
// language; anything rarer keeps the C library's text.
std::string system_message(int err) {
  switch (err) {
    case EPERM: return "不允许的操作";
    case ENOENT: return "没有那个文件或目录";
    case EIO: return "输入/输出错误";
    case EACCES: return "权限不够";
    case EEXIST: return "文件已存在";
    case EXDEV: return "无效的跨设备链接";
    case ENOTDIR: return "不是目录";
    case EISDIR: return "是一个目录";
    case EINVAL: return "无效的参数";
    case EMFILE: case ENFILE: return "打开的文件过多";
    case EFBIG: return "文件过大";
    case ENOSPC: return "设备上没有空间";
    case EROFS: return "只读文件系统";
    case EMLINK: return "链接过多";
    case ENAMETOOLONG: return "文件名过长";
    case ENOTEMPTY: return "目录非空";
    case ELOOP: return "符号链接的层数过多";
    case EDQUOT: return "超出磁盘配额";
    case ENOMEM: return "无法分配内存";
    case EBUSY: return "设备或资源忙";
    case ETXTBSY: return "文本文件忙";
    case ESTALE: return "过期的文件句柄";
    default: return std::strerror(err);
  }
}

}  // namespace

IoError IoError::from_errno(int err) { return {err, system_message(err)}; }

IoError IoError::from_errno(int err, std::string_view context) {
  return {err, std::string(context) + ": " + system_message(err)};
}

std::string_view Error::code() const {
  static constexpr std::string_view codes[] = {"io",        "unsupported", "corrupt", "password_required", "wrong_password",
                                               "cancelled", "unsafe_path", "limit",   "other", "exists", "no_match"};
  return codes[static_cast<size_t>(kind_)];
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::io: return "IO: " + text_;
    case Kind::unsupported: return "不支持的格式：" + text_;
    case Kind::corrupt: return "归档已损坏：" + text_;
    case Kind::password_required: return "需要密码";
    case Kind::wrong_password: return "密码错误";
    case Kind::cancelled: return "已取消";
    case Kind::unsafe_path: return "不安全的路径：" + text_;
    case Kind::limit: return "超出限制：" + text_;
    case Kind::other: return text_;
    case Kind::exists: return "压缩包中已有同名文件：" + text_;
    case Kind::no_match: return "压缩包中没有与之匹配的条目：" + text_;
  }
  return text_;
}

std::string attr_of(bool is_dir, bool read_only, bool is_symlink) {
  if (is_dir) return "D";
  if (is_symlink) return "L";
  if (read_only) return "RA";
  return "A";
}

}  // namespace vellox
