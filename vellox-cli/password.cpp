#include "password.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vx {
namespace {

volatile sig_atomic_t g_prompt_interrupted = 0;
void on_prompt_signal(int) { g_prompt_interrupted = 1; }

// The prompt goes to the terminal even when standard error is redirected.
void say(const std::string& text) {
  int fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  int out = fd >= 0 ? fd : STDERR_FILENO;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(out, text.data() + done, text.size() - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (fd >= 0) ::close(fd);
}

// Reads one line from fd, stopping at a newline or the end; false on end of input with nothing read.
enum class LineResult { line, end, interrupted };
LineResult read_line(int fd, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) {
      if (g_prompt_interrupted) return LineResult::interrupted;
      continue;
    }
    if (n <= 0) return any ? LineResult::line : LineResult::end;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineResult::line;
}

// Reads a line from the terminal on standard input with echo off. Ctrl-C must not leave the
// terminal without echo, so it is caught for the duration and ends the prompt instead.
PasswordPrompt read_hidden(const std::string& prompt) {
  PasswordPrompt out;
  struct termios saved {};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return out;
  struct sigaction act {}, old_int {}, old_term {};
  act.sa_handler = on_prompt_signal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: the read must return when the user presses Ctrl-C
  g_prompt_interrupted = 0;
  sigaction(SIGINT, &act, &old_int);
  sigaction(SIGTERM, &act, &old_term);

  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  say(prompt);
  LineResult r = read_line(STDIN_FILENO, out.password);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  if (r == LineResult::interrupted || g_prompt_interrupted) {
    say("\n");
    out.result = PromptResult::interrupted;
    out.password.clear();
  } else {
    out.result = r == LineResult::line ? PromptResult::entered : PromptResult::unavailable;
  }
  return out;
}

}  // namespace

bool can_prompt(const Options& options) { return !options.password_stdin && isatty(STDIN_FILENO); }

PasswordPrompt prompt_password(const std::string& notice) {
  if (!isatty(STDIN_FILENO)) return {};
  if (!notice.empty()) say(notice + "\n");
  return read_hidden("密码：");
}

PasswordPrompt initial_password(const Options& options, bool confirm) {
  PasswordPrompt out;
  if (options.password_stdin) {
    if (read_line(STDIN_FILENO, out.password) == LineResult::line && !out.password.empty())
      out.result = PromptResult::entered;
    return out;
  }
  if (options.ask_password) {
    if (!isatty(STDIN_FILENO)) {
      say("标准输入不是终端，无法输入密码\n");
      return out;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      PasswordPrompt first = read_hidden("密码：");
      if (first.result != PromptResult::entered || !confirm) return first;
      PasswordPrompt again = read_hidden("再次输入密码：");
      if (again.result != PromptResult::entered) return again;
      if (again.password == first.password) return first;
      say("两次输入的密码不一致\n");
    }
    return out;
  }
  if (const char* env = std::getenv("VX_PASSWORD"); env && *env) {
    out.password = env;
    out.result = PromptResult::entered;
  }
  return out;
}

}  // namespace vx
