/*
 * Converts the 7z reader's own ReaderError into user text and into the engine's Error, and
 * converts engine errors met inside the reader back into ReaderError. Memory-limit, io, corrupt
 * and other failures reach the engine with display()'s wording. Unsupported kinds pass only the
 * bare text. In the reverse direction, a corrupt engine error that follows decryption becomes
 * maybe_bad_password, since a wrong key surfaces as damaged data.
 */
#include "formats/sevenz/errors.h"


namespace vellox::sevenz {

std::string ReaderError::display() const {
  switch (kind) {
    case Kind::unsupported_method: return "不支持的压缩方法：" + text;
    case Kind::memory_limit: return "内存需求超出上限：" + text;
    case Kind::password_required: return "需要密码";
    case Kind::unsupported_feature: return "不支持的功能：" + text;
    case Kind::maybe_bad_password: return "数据错误，可能是密码错误";
    case Kind::corrupt: return text;
    case Kind::io: return "IO: " + text;
    case Kind::cancelled: return "已取消";
    case Kind::other: return text;
  }
  // Reached only for a value outside the listed kinds; such a value shows its text unchanged.
  return text;
}

Error to_engine_error(const ReaderError& e) {
  switch (e.kind) {
    case ReaderError::Kind::unsupported_method: return Error::unsupported(e.text);
    case ReaderError::Kind::memory_limit: return Error::limit(e.display());
    case ReaderError::Kind::password_required: return Error::password_required();
    case ReaderError::Kind::unsupported_feature: return Error::unsupported(e.text);
    case ReaderError::Kind::maybe_bad_password: return Error::wrong_password();
    case ReaderError::Kind::cancelled: return Error::cancelled();
    // io, corrupt and other fall through here, so an io failure reaches the engine as damage,
    // carrying its "IO: " prefix.
    default: break;
  }
  // Password trouble has kinds of its own above: a text that merely mentions a password (an
  // entry named "password.txt" whose CRC failed) is damage like any other.
  return Error::corrupt(e.display());
}

ReaderError from_engine_error(const Error& e, bool after_decryption) {
  using K = ReaderError::Kind;
  switch (e.kind()) {
    case Error::Kind::unsupported: return ReaderError::of(K::unsupported_feature, e.text());
    case Error::Kind::limit: return ReaderError::of(K::memory_limit, e.text());
    case Error::Kind::password_required: return ReaderError::of(K::password_required);
    case Error::Kind::wrong_password: return ReaderError::of(K::maybe_bad_password);
    case Error::Kind::corrupt:
      // The engine's message is dropped here: a CRC or decoding failure behind a key is reported
      // as a possible wrong password.
      if (after_decryption) return ReaderError::of(K::maybe_bad_password);
      return ReaderError::of(K::corrupt, e.text());
    case Error::Kind::io: return ReaderError::of(K::io, e.text());
    case Error::Kind::cancelled: return ReaderError::of(K::cancelled);
    // Engine kinds with no counterpart keep their full display text under other.
    default: return ReaderError::of(K::other, e.display());
  }
}

}  // namespace vellox::sevenz
