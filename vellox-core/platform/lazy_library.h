// Libraries that only some archives need are opened on first use instead of at start-up: listing a
// plain ZIP should not pay for loading the crypto library, libarchive (with libxml2, nettle and
// acl behind it), ICU or libb2 (with OpenMP) and binding their symbols. The functions the engine
// calls keep their usual names and declarations; a forwarder of the same name (the
// *_forwarders.cpp files) looks the real one up here the first time it runs.
// The forwarders stay inside libvellox: its version script exports only the vx_ functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "model.h"

namespace vellox {

// A missing library must not pass for damage or a wrong password: every call a forwarder refuses
// is counted, and an operation that failed after a refusal answers with missing() instead.
//
// For tests, VELLOX_MISSING_LIBRARIES (names separated by commas, e.g. "libcrypto,libb2") makes the
// libraries whose file names start with one of them count as missing. It is read when a library
// is first needed, so a test sets it before anything in the process opens the library.
class LazyLibrary {
 public:
  // `package`: the Debian package that installs the library, named in the error.
  LazyLibrary(const char* soname, const char* package) : soname_(soname), package_(package) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name`, opening the library on first use; nullptr when the library cannot be
  // opened or lacks the symbol (said once on standard error: the installation is broken).
  void* symbol(const char* name);
  // Opens the library; the missing-library error when it cannot be.
  Status require();
  // The `other` error naming the library and the package to install.
  Error missing() const;
  // Called by a forwarder each time it answers without the library.
  void refused() { refusals_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t refusals() const { return refusals_.load(std::memory_order_relaxed); }

 private:
  bool open();

  const char* soname_;
  const char* package_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  std::atomic<uint64_t> refusals_{0};
};

LazyLibrary& crypto_library();   // encrypted entries and archives
LazyLibrary& archive_library();  // the tar family's reading and editing
LazyLibrary& icu_library();      // legacy code pages
LazyLibrary& blake2_library();   // RAR 5 BLAKE2sp checksums

// Watches the forwarders over one operation: after it, the error of the first library whose
// calls were refused meanwhile, if any.
class RefusalWatch {
 public:
  RefusalWatch();
  std::optional<Error> missing() const;

 private:
  uint64_t before_[4];
};

}  // namespace vellox

#define VX_STRINGIFY2(x) #x
// Expands its argument first: ICU's functions are macros for versioned names (ucnv_open_72).
#define VX_STRINGIFY(x) VX_STRINGIFY2(x)

// Defines `name` to call the same function of `library`, looked up once. When the library is
// missing, the call evaluates `failed` instead: the value by which the function itself reports
// failure, so callers take the failure path they already have.
#define VX_FORWARD(library, Ret, name, params, args, failed)                     \
  Ret name params {                                                              \
    using Fn = Ret(*) params;                                                    \
    static const Fn fn = reinterpret_cast<Fn>(library.symbol(VX_STRINGIFY(name))); \
    if (!fn) {                                                                   \
      library.refused();                                                         \
      return failed;                                                             \
    }                                                                            \
    return fn args;                                                              \
  }
