// Libraries that only some archives need are opened on first use instead of at start-up: listing a
// plain ZIP should not pay for loading the crypto library and binding its thousands of symbols.
// The functions the engine calls keep their usual names and declarations; a forwarder of the same
// name (see crypto_library.cpp) looks the real one up here the first time it runs.
#pragma once

#include <mutex>

namespace vellox {

class LazyLibrary {
 public:
  explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name`, opening the library on first use; nullptr when the library cannot be
  // opened or lacks the symbol (said once on standard error: the installation is broken).
  void* symbol(const char* name);
  // Whether the library has been opened by this process (for tests and benchmarks).
  bool loaded() const;

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

// libcrypto, needed only for encrypted entries and archives.
LazyLibrary& crypto_library();

}  // namespace vellox
