/*
 * Opens each library at most once with dlopen, looks symbols up in it and builds the
 * missing-library error, while a test switch read from the environment can make a library count as
 * missing before any open. RefusalWatch records the refusal counters of the four libraries when
 * built and afterwards names the first whose counter moved.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vellox {

namespace {

// The test switch of lazy_library.h: true when `soname` starts with one of the listed names.
bool listed_as_missing(std::string_view soname) {
  const char* list = std::getenv("VELLOX_MISSING_LIBRARIES");
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    // This is a prefix test: "libb2" matches "libb2.so.1". Empty names, as in "a,,b", are skipped,
    // since an empty prefix would match every library.
    if (!name.empty() && soname.substr(0, name.size()) == name) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// Calling the accessors here only constructs the objects. The order decides which library
// RefusalWatch::missing names when several were refused, and the four entries line up with
// before_.
LazyLibrary* const kLibraries[] = {&crypto_library(), &archive_library(), &icu_library(), &blake2_library()};

}  // namespace

bool LazyLibrary::open() {
  // call_once makes concurrent first calls wait for a single attempt. A failed open is not
  // retried: handle_ stays null, and later calls return false without a second message.
  std::call_once(opened_, [this] {
    if (listed_as_missing(soname_)) {
      std::fprintf(stderr, "vellox: 按 VELLOX_MISSING_LIBRARIES 视 %s 为缺失\n", soname_);
      return;
    }
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) std::fprintf(stderr, "vellox: 无法加载 %s：%s\n", soname_, dlerror());
  });
  return handle_ != nullptr;
}

void* LazyLibrary::symbol(const char* name) {
  if (!open()) return nullptr;
  void* address = dlsym(handle_, name);
  if (!address) std::fprintf(stderr, "vellox: %s 中没有 %s\n", soname_, name);
  return address;
}

Status LazyLibrary::require() {
  if (open()) return {};
  return missing();
}

Error LazyLibrary::missing() const {
  return Error::other("缺少运行库 " + std::string(soname_) + "，请安装软件包 " + package_ + "（sudo apt install " +
                      package_ + "）");
}

RefusalWatch::RefusalWatch() {
  for (size_t i = 0; i < std::size(kLibraries); ++i) before_[i] = kLibraries[i]->refusals();
}

std::optional<Error> RefusalWatch::missing() const {
  for (size_t i = 0; i < std::size(kLibraries); ++i)
    if (kLibraries[i]->refusals() != before_[i]) return kLibraries[i]->missing();
  return std::nullopt;
}

}  // namespace vellox
