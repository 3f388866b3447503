// The benchmark's way into the engine: extract or create a 7z through the same calls the
// request layer makes (vellox::extract, vellox::create).
//   sevenz_bench_driver x ARCHIVE DEST
//   sevenz_bench_driver c DEST LEVEL SOURCE...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine.h"

using namespace vellox;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string mode = argv[1];
  CancelFlag cancel{false};
  if (mode == "x") {
    ExtractOptions o;
    o.dest = argv[3];
    o.overwrite = OverwritePolicy::overwrite;
    auto r = vellox::extract(argv[2], o, cancel, {});
    if (!r) return std::fprintf(stderr, "%s\n", r.error().display().c_str()), 1;
    return 0;
  }
  if (mode == "c" && argc >= 5) {
    CreateOptions o;
    o.dest = argv[2];
    o.format = Format::sevenz;
    o.level = static_cast<uint8_t>(std::atoi(argv[3]));
    for (int i = 4; i < argc; i++) o.sources.push_back(argv[i]);
    auto r = vellox::create(o, cancel, {});
    if (!r) return std::fprintf(stderr, "%s\n", r.error().display().c_str()), 1;
    return 0;
  }
  return 2;
}
