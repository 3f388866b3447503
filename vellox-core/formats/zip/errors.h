// The ZIP reader's and writer's own failures, and how the engine sees them.
// The reader speaks in these kinds; everything above it sees an engine Error made by to_error().
#pragma once

#include <string>

#include "model.h"

namespace vellox::zip {

// The reader's way of saying an encrypted entry was opened without a password.
inline constexpr const char* kPasswordRequiredText = "Password required to decrypt file";

struct ZipError {
  enum class Kind { io, unsupported, invalid_password, invalid_archive, not_found };
  Kind kind;
  std::string text;  // io: the failure's message; unsupported, invalid_archive: the detail

  static ZipError io(std::string message) { return {Kind::io, std::move(message)}; }
  static ZipError unsupported(std::string detail) { return {Kind::unsupported, std::move(detail)}; }
  static ZipError password_required() { return {Kind::unsupported, kPasswordRequiredText}; }
  static ZipError invalid_password() { return {Kind::invalid_password, {}}; }
  static ZipError invalid_archive(std::string detail) { return {Kind::invalid_archive, std::move(detail)}; }
  static ZipError not_found() { return {Kind::not_found, {}}; }

  // The reader's own display text.
  std::string display() const;
  // The engine's error for this failure.
  Error to_error() const;
};

// Shorthands for code that returns engine Results directly.
inline Error invalid_archive(std::string detail) { return ZipError::invalid_archive(std::move(detail)).to_error(); }
inline Error unsupported(std::string detail) { return ZipError::unsupported(std::move(detail)).to_error(); }

}  // namespace vellox::zip
