#include "lazy_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace vellox {

void* LazyLibrary::symbol(const char* name) {
  std::call_once(opened_, [this] {
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) std::fprintf(stderr, "vellox: 无法加载 %s：%s\n", soname_, dlerror());
  });
  if (!handle_) return nullptr;
  void* address = dlsym(handle_, name);
  if (!address) std::fprintf(stderr, "vellox: %s 中没有 %s\n", soname_, name);
  return address;
}

}  // namespace vellox
