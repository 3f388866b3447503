// libFuzzer target over editing: the input is an archive (the first byte picks the name it is
// given, and so the format the editor takes it for: ZIP, 7z, tar, tar.gz), which is edited the way
// users do (an entry deleted, one renamed, a file added). Promises are checked, not only the
// absence of crashes: an edit that fails leaves the archive byte for byte as it was; an edit that
// succeeds leaves an archive that lists, and that tests whenever the original tested (damaged
// entries are carried over as they were, so their damage may stay); no temporary is left behind.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine.h"

using namespace vellox;
namespace fs = std::filesystem;

namespace {

// A private folder for the archive and the file added to it, removed when the fuzzer exits.
struct Workdir {
  fs::path path;
  Workdir() {
    std::string tmpl = (fs::temp_directory_path() / "vellox-update-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
    std::ofstream(path / "added.txt") << "added by the fuzzer\n";
  }
  ~Workdir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& workdir() {
  static const Workdir dir;
  return dir.path;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kNames[] = {"a.zip", "a.7z", "a.tar", "a.tar.gz"};
  const uint8_t pick = data[0];
  const fs::path archive = workdir() / kNames[pick % 4];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 0;
  }

  UpdateOptions edit;
  edit.path = archive.string();
  edit.level = 1;
  if (pick & 0x04) edit.remove = {0};
  if (pick & 0x08) edit.rename = {{1, "renamed/entry.txt"}};
  if ((pick & 0x0c) == 0 || (pick & 0x10)) edit.add = {{(workdir() / "added.txt").string(), "new"}};
  if (pick & 0x20) edit.password = "pw";
  OpenOptions open;
  open.password = edit.password;
  const bool sound_before = test(archive, open).ok();
  CancelFlag cancel{false};
  auto edited = update(edit, cancel, [](Progress) {});

  if (!edited) {
    if (slurp(archive) != bytes) std::abort();  // a failed edit changed the archive
  } else {
    if (!list(archive, open)) std::abort();  // a successful edit wrote an archive that does not list
    if (sound_before && !test(archive, open)) std::abort();  // ... or damaged sound data
  }
  fs::remove(archive);
  // No temporary may be left beside the archive, whatever happened.
  for (const auto& e : fs::directory_iterator(workdir()))
    if (e.path().filename() != "added.txt") std::abort();
  return 0;
}
