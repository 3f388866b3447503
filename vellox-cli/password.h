// Where vx gets a password: the environment, standard input, or the terminal without echo.
// Never from the command line, where other users could read it in the process list.
#pragma once

#include <optional>
#include <string>

#include "options.h"

namespace vx {

enum class PromptResult { entered, unavailable, interrupted };

struct PasswordPrompt {
  PromptResult result = PromptResult::unavailable;
  std::string password;
};

// The password to send with the first request: --password-stdin, then -p, then VX_PASSWORD.
// `confirm` asks twice on the terminal (for writing an encrypted archive). No password at all
// comes back as `unavailable`; Ctrl-C at the prompt as `interrupted`.
PasswordPrompt initial_password(const Options& options, bool confirm);

// Whether vx may ask on the terminal after the engine wants a (different) password.
bool can_prompt(const Options& options);

// Writes `notice` and then "密码：" to the terminal and reads one line without echo.
PasswordPrompt prompt_password(const std::string& notice);

}  // namespace vx
