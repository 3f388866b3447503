// The 7z reader's and writer's own errors, and their conversion to the engine's Error.
#pragma once

#include <string>

#include "model.h"

namespace vellox::sevenz {

struct ReaderError {
  enum class Kind : uint8_t {
    unsupported_method,   // text: the method's name
    memory_limit,         // text: what needed how much
    password_required,
    unsupported_feature,  // text: the feature
    maybe_bad_password,   // decoding or CRC failure after decryption
    corrupt,              // text: what is damaged
    io,                   // text: the system's message
    cancelled,            // the caller's cancel flag, met inside a coder's stream
    other,                // text as it stands
  };
  Kind kind = Kind::other;
  std::string text;

  static ReaderError of(Kind k, std::string t = {}) { return {k, std::move(t)}; }
  std::string display() const;
};

// A value or one ReaderError.
template <class T>
using ReadResult = BasicResult<T, ReaderError>;

// The engine's view of a reader failure.
Error to_engine_error(const ReaderError& e);

// An engine Error met inside the reader (a coder's stream, a library) as the reader's own.
// `after_decryption` turns data failures into the "maybe a bad password" guess.
ReaderError from_engine_error(const Error& e, bool after_decryption);

}  // namespace vellox::sevenz
