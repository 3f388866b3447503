// The file-manager commands: "vellox --extract-here FILE…", "--extract-to DIR FILE…",
// "--extract-choose FILE…" (解压到…: the folder is asked for first) and "--compress FILE…" run one operation with a small progress window (cancel, password prompt,
// clash question) instead of the main window, then end the program.
#pragma once

#include <QStringList>
#include <optional>

struct ShellCommand {
  enum class Kind { extractHere, extractTo, compress };
  Kind kind = Kind::extractHere;
  QString dir;  // --extract-to's destination
  bool chooseDir = false;  // --extract-choose: dir is asked for before anything runs
  QStringList files;  // absolute paths
};

// The command the arguments (without the program name) ask for; nothing when they ask for the
// window. error receives why a command is incomplete (then the result is empty too).
std::optional<ShellCommand> parseShellCommand(const QStringList& arguments, QString* error = nullptr);

// Runs the command; returns the exit status: 0 done, 1 failed, 2 cancelled. Needs a running
// QApplication and spins its event loop.
int runShellCommand(const ShellCommand& command);
