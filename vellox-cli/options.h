// The command line of vx: one command word, then options and operands in any order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx {

enum class Command { list, test, extract, cat, create, probe, add, remove, rename, help, version };

struct Options {
  Command command = Command::help;
  bool json = false;            // print the engine's answer unchanged
  bool quiet = false;           // no progress bar
  bool ask_password = false;    // -p: ask on the terminal before the first call
  bool password_stdin = false;  // read the password from the first line of standard input
  std::string archive;          // the archive (for create: the archive to write)
  std::vector<std::string> sources;            // create, add
  std::vector<std::string> targets;            // delete, rename: entry paths or indices as listed
  std::string new_name;                        // rename
  std::string to_folder;                       // add: the folder inside the archive ("" for the top)
  std::string output_dir = ".";                // extract
  // list, test, extract, cat: the entries named after the archive, in the order given: indexes
  // as listed (bare numbers before "--") and paths or shell-style patterns.
  struct Chosen {
    std::optional<uint64_t> index;
    std::string pattern;
  };
  std::vector<Chosen> chosen;
  std::optional<std::string> charset;
  std::optional<std::string> overwrite;
  std::optional<std::string> format;
  std::optional<unsigned> level;
  std::optional<uint64_t> volume;
  bool plain_names = false;          // create: a 7z with a password keeps its list of names readable
  std::vector<std::string> exclude;  // shell-style patterns of names left out
};

// The formats vx writes, as --format takes them and the engine's request names them.
extern const char* const kWrittenFormats;

// The format to write `dest` in: --format when given, else the one its extension names, else zip.
// An extension naming a format vx only reads, or "-" (standard output) without --format, is a
// mistake: nothing, with a message for the user in `error`.
std::optional<std::string> create_format(const std::string& dest, const std::optional<std::string>& given,
                                         std::string& error);

// Fills `out` from argv; on a mistake returns false with a message for the user in `error`.
bool parse_options(int argc, char** argv, Options& out, std::string& error);

// "100M" → 104857600: binary units K, M, G, T, with an optional "B" or "iB".
std::optional<uint64_t> parse_volume_size(const std::string& text);

std::string help_text();

}  // namespace vx
