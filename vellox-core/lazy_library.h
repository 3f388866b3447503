// Libraries that only some archives need are opened on first use instead of at start-up: listing a
// plain ZIP should not pay for loading the crypto library, libarchive (with libxml2, nettle and
// acl behind it), ICU or libb2 (with OpenMP) and binding their symbols. The functions the engine
// calls keep their usual names and declarations; a forwarder of the same name (the
// *_forwarders.cpp files) looks the real one up here the first time it runs.
// The forwarders stay inside libvellox: its version script exports only the vx_ functions.
#pragma once

#include <mutex>

namespace vellox {

class LazyLibrary {
 public:
  explicit LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name`, opening the library on first use; nullptr when the library cannot be
  // opened or lacks the symbol (said once on standard error: the installation is broken).
  void* symbol(const char* name);

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

LazyLibrary& crypto_library();   // encrypted entries and archives
LazyLibrary& archive_library();  // the tar family's reading and editing
LazyLibrary& icu_library();      // legacy code pages
LazyLibrary& blake2_library();   // RAR 5 BLAKE2sp checksums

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
    if (!fn) return failed;                                                      \
    return fn args;                                                              \
  }
