// Runs one engine operation the way the application would, for timing by tar_bench.sh:
//   tar_bench_driver extract <archive> <dest-folder>
//   tar_bench_driver create <dest.tar.gz> <level> <source>...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s extract <archive> <dest> | create <dest> <level> <source>...\n", argv[0]);
    return 2;
  }
  std::string op = argv[1];
  vellox::CancelFlag cancel{false};
  vellox::ProgressSink progress = [](vellox::Progress) {};  // the request layer publishes every report
  vellox::Result<vellox::Summary> result = vellox::Error::other("unknown operation " + op);
  if (op == "extract") {
    vellox::ExtractOptions options;
    options.dest = argv[3];
    options.overwrite = vellox::OverwritePolicy::overwrite;
    result = vellox::extract(argv[2], options, cancel, progress);
  } else if (op == "create") {
    vellox::CreateOptions options;
    options.dest = argv[2];
    options.format = vellox::Format::tar_gz;
    options.level = static_cast<uint8_t>(std::atoi(argv[3]));
    for (int i = 4; i < argc; ++i) options.sources.push_back(argv[i]);
    result = vellox::create(options, cancel, progress);
  }
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    return 1;
  }
  return 0;
}
