// While vx_extract or vx_create runs on the main thread, a second thread polls vx_progress for the
// progress bar and turns Ctrl-C (and SIGTERM) into vx_cancel. The engine then stops at its next
// check and answers "cancelled", so vx exits only after the engine has cleaned up after itself
// and no partial archive is left behind.
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

namespace vx {

class ProgressWatch {
 public:
  // `draw`: show the bar on standard error (a terminal).
  explicit ProgressWatch(bool draw);
  ~ProgressWatch();
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

  // Stops the thread and clears the bar; called before printing the result.
  void stop();
  // Whether the user asked to cancel while the operation ran.
  bool interrupted() const { return interrupted_.load(); }

 private:
  void run();

  bool draw_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> interrupted_{false};
  sigset_t signals_{};
  sigset_t saved_mask_{};
  std::thread thread_;
};

}  // namespace vx
