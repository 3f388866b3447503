#include "formats/zip/errors.h"

namespace vellox::zip {

std::string ZipError::display() const {
  switch (kind) {
    case Kind::io: return text;
    case Kind::unsupported: return "unsupported Zip archive: " + text;
    case Kind::invalid_password: return "invalid password for file in archive";
    case Kind::invalid_archive: return "invalid Zip archive: " + text;
    case Kind::not_found: return "specified file not found in archive";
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
