// vx: the command line over libvellox. Everything goes through the library's C functions, the
// same road the application takes, so vx also keeps that interface honest.
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_status.h"
#include "options.h"

int main(int argc, char** argv) {
  vx::Options options;
  std::string error;
  if (!vx::parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "vx：%s\n用 vx --help 查看用法。\n", error.c_str());
    return vx::kUsage;
  }
  switch (options.command) {
    case vx::Command::help:
      std::fputs(vx::help_text().c_str(), stdout);
      return vx::kSuccess;
    case vx::Command::version:
      std::puts("vx " VELLOX_VERSION);
      return vx::kSuccess;
    case vx::Command::probe: return vx::run_probe(options);
    case vx::Command::list: return vx::run_list(options);
    case vx::Command::test: return vx::run_test(options);
    case vx::Command::extract: return vx::run_extract(options);
    case vx::Command::cat: return vx::run_cat(options);
    case vx::Command::create: return vx::run_create(options);
    case vx::Command::add:
    case vx::Command::remove:
    case vx::Command::rename: return vx::run_update(options);
  }
  return vx::kUsage;
}
