#include "progress_watch.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "engine_client.h"
#include "text_format.h"

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(150);
constexpr auto kRateWindow = std::chrono::seconds(2);
// Sent only to the watcher thread, where it is blocked and taken by sigtimedwait: it ends the wait.
const int kWakeSignal = SIGUSR1;

size_t terminal_width() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
  return 80;
}

void write_err(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(STDERR_FILENO, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

uint64_t field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

struct Sample {
  Clock::time_point at;
  uint64_t bytes;
};

// One line: [#####-----]  42%  12.3 MB/s  current/entry. When the engine cannot know the totals
// (a streamed tar), a block bounces along the bar and the bytes written stand in for the percentage.
std::string render(const Json& snap, std::deque<Sample>& samples, bool cancelling, unsigned tick) {
  uint64_t done = field(snap, "bytes_done"), total = field(snap, "bytes_total");
  uint64_t files_done = field(snap, "files_done"), files_total = field(snap, "files_total");
  bool known = total || files_total;
  double fraction = total ? double(done) / double(total) : files_total ? double(files_done) / double(files_total) : 0;
  if (fraction > 1) fraction = 1;

  auto now = Clock::now();
  samples.push_back({now, done});
  while (samples.size() > 2 && now - samples.front().at > kRateWindow) samples.pop_front();
  double secs = std::chrono::duration<double>(now - samples.front().at).count();
  uint64_t rate = secs > 0.05 && done >= samples.front().bytes ? uint64_t(double(done - samples.front().bytes) / secs) : 0;

  const int bar = 20, block = 4;
  std::string line = "[";
  if (known) {
    int filled = int(fraction * bar);
    line += std::string(filled, '#') + std::string(bar - filled, '-');
  } else {
    int span = bar - block, step = int(tick % unsigned(2 * span));
    int at = step <= span ? step : 2 * span - step;
    line += std::string(at, '-') + std::string(block, '#') + std::string(bar - block - at, '-');
  }
  line += "] ";
  if (known) {
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d%%", int(fraction * 100));
    line += pct;
  } else {
    line += pad_left(fmt_size(done), 9);
  }
  line += "  " + pad_left(fmt_size(rate) + "/s", 11) + "  ";
  std::string current;
  if (cancelling) current = "正在取消…";
  else if (auto it = snap.find("current"); it != snap.end() && it->is_string()) current = it->get<std::string>();
  size_t width = terminal_width() - 1;
  size_t used = display_width(line);
  line += fit_left(current, width > used ? width - used : 0);
  return "\r" + line + "\033[K";
}

}  // namespace

ProgressWatch::ProgressWatch(bool draw) : draw_(draw) {
  // Block the signals in this thread before starting the watcher, so every thread the engine
  // may start inherits the mask too and only the watcher takes them, with sigtimedwait: no
  // handler interrupts the engine's system calls.
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, kWakeSignal);
  pthread_sigmask(SIG_BLOCK, &signals_, &saved_mask_);
  thread_ = std::thread([this] { run(); });
}

ProgressWatch::~ProgressWatch() { stop(); }

void ProgressWatch::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // Wake the watcher from its wait at once: a short operation must not wait for the next poll.
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
  // A signal that came after the watcher's last wait still counts as a request to cancel;
  // take it off the pending set so unblocking does not kill the process.
  struct timespec zero {};
  for (int sig; (sig = sigtimedwait(&signals_, nullptr, &zero)) > 0;)
    if (sig != kWakeSignal) interrupted_ = true;
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  if (draw_) write_err("\r\033[K");
}

void ProgressWatch::run() {
  std::deque<Sample> samples;
  unsigned tick = 0;
  while (!stopping_) {
    struct timespec wait {0, std::chrono::duration_cast<std::chrono::nanoseconds>(kPollInterval).count()};
    int sig = sigtimedwait(&signals_, nullptr, &wait);
    if (sig == SIGINT || sig == SIGTERM) interrupted_ = true;
    if (stopping_) break;
    // Repeated on every round: an operation lowers the flag when it starts, so a Ctrl-C that
    // came just before that moment must be delivered again.
    if (interrupted_) call_cancel();
    if (draw_) {
      Answer snap = call_progress();
      if (snap.json.is_object()) write_err(render(snap.json, samples, interrupted_, tick++));
    }
  }
}

}  // namespace vx
