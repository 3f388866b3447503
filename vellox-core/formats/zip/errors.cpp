#include "formats/zip/errors.h"

namespace vellox::zip {

std::string ZipError::display() const {
  switch (kind) {
    case Kind::io: return text;
    case Kind::unsupported: return "不支持的 ZIP 压缩包：" + text;
    case Kind::invalid_password: return "压缩包中文件的密码错误";
    case Kind::invalid_archive: return "无效的 ZIP 压缩包：" + text;
    case Kind::not_found: return "压缩包中没有指定的条目";
  }
  return text;
}

Error ZipError::to_error() const {
  switch (kind) {
    case Kind::io: return Error::io(IoError{0, text});
    case Kind::unsupported:
      if (text == kPasswordRequiredText) return Error::password_required();
      return Error::unsupported(text);
    case Kind::invalid_password: return Error::wrong_password();
    case Kind::invalid_archive:
    case Kind::not_found: return Error::corrupt(display());
  }
  return Error::corrupt(display());
}

}  // namespace vellox::zip
