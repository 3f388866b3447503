// Helpers shared by the tar engine's test programs: scratch folders, files, running the peer tools.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include "support/scratch.h"
#include "support/tools.h"

namespace vxtest {

namespace fs = std::filesystem;

using Scratch = vellox::testing::Scratch;

inline void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

using vellox::testing::read_file;

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; true when it exits 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The output of a shell command.
inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

using vellox::testing::have_tool;

// Every regular file below `root` with its content, keyed by relative path.
inline std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (fs::is_regular_file(e.symlink_status()))
      out[fs::relative(e.path(), root).string()] = read_file(e.path());
  return out;
}

// A file of `size` bytes that compresses a little: text-like runs with pseudo-random bytes.
inline std::string payload(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = (i / 64) % 2 ? static_cast<char>('a' + (x >> 16) % 26) : static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace vxtest
