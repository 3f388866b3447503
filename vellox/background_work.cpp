/*
 * Holds the one shared job counter and the pool wait used when quitting.
 */
#include "background_work.h"

namespace Background {

std::atomic<int>& running() {
  static std::atomic<int> count{0};
  return count;
}

bool waitForAll(int msecs) { return QThreadPool::globalInstance()->waitForDone(msecs); }

}  // namespace Background
