// Large working blocks that are made again for every entry (a decoder's state, an input chunk)
// come from a one-slot store per thread and go back to it. Freeing them each time lets the
// allocator hand the pages back to the system, and the next entry faults them in again: on
// archives of many small files that cost more than decoding them.
#pragma once

#include <memory>

namespace vellox {

template <class T>
struct ReturnToSpare;

// A default-initialised T (its contents are whatever the last user left: callers initialise it).
template <class T>
using Spare = std::unique_ptr<T, ReturnToSpare<T>>;

template <class T>
struct ReturnToSpare {
  void operator()(T* p) const {
    std::unique_ptr<T>& slot = slot_of();
    if (!slot) slot.reset(p);
    else delete p;
  }
  static std::unique_ptr<T>& slot_of() {
    thread_local std::unique_ptr<T> slot;
    return slot;
  }
};

template <class T>
Spare<T> take_spare() {
  std::unique_ptr<T>& slot = ReturnToSpare<T>::slot_of();
  return Spare<T>(slot ? slot.release() : new T);
}

}  // namespace vellox
