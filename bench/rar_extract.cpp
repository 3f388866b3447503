// Extracts a RAR archive with the engine, for the benchmark: rar_extract ARCHIVE DEST [PASSWORD]
#include <iostream>

#include "formats/rar/engine.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: rar_extract ARCHIVE DEST [PASSWORD]\n";
    return 2;
  }
  vellox::ExtractOptions options;
  options.dest = argv[2];
  if (argc > 3) options.password = argv[3];
  options.overwrite = vellox::OverwritePolicy::overwrite;
  vellox::CancelFlag cancel{false};
  auto r = vellox::rar_engine::extract(argv[1], options, cancel, {});
  if (!r) {
    std::cerr << r.error().display() << "\n";
    return 1;
  }
  return 0;
}
