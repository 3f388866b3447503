// libFuzzer target over the request layer of the C interface: arbitrary request texts to every
// function that takes one, with a stub engine behind it that echoes what it was asked, so the
// request reader and the answer writer meet hostile text without any archive on disk. Every answer
// must be one well-formed JSON object, and an answer that reports an error names its code.
// The first byte picks the function; the rest is the request.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "lib.h"
#include "vellox.h"

using namespace vellox;

namespace {

Summary echo(const std::string& text) { return Summary{1, text.size(), {text}, {text}}; }

const ffi::EngineOps kEchoOps = {
    [](const std::filesystem::path&) { return Format::zip; },
    [](const std::filesystem::path& p, const OpenOptions&) -> Result<ArchiveInfo> {
      ArchiveInfo info;
      info.path = p.string();
      info.format = Format::zip;
      Entry e;
      e.path = e.name = p.filename().string();
      e.crc = 7;
      info.entries.push_back(e);
      return info;
    },
    [](const std::filesystem::path& p, const OpenOptions&) -> Result<Summary> { return echo(p.string()); },
    [](const std::filesystem::path& p, const ExtractOptions& o, const CancelFlag&, const ProgressSink& progress)
        -> Result<Summary> {
      progress(Progress{o.dest, 1, 2, 3, 4});
      return echo(p.string() + o.dest);
    },
    [](const CreateOptions& o, const CancelFlag&, const ProgressSink&) -> Result<Summary> {
      if (o.sources.empty()) return Error::io(IoError{2, o.dest});
      return echo(o.dest + o.sources.front());
    },
    [](const UpdateOptions& o, const CancelFlag&, const ProgressSink&) -> Result<Summary> {
      return echo(o.path + (o.rename.empty() ? std::string() : o.rename.front().name));
    },
};

void check(char* answer) {
  if (!answer) std::abort();
  auto parsed = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) std::abort();
  if (parsed.contains("ok") && parsed["ok"] == false && !parsed.contains("code")) std::abort();
  vx_free(answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (ffi::set_engine_ops(kEchoOps), true);
  (void)ready;
  if (size == 0) return 0;
  const std::string request(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: check(vx_list(request.c_str())); break;
    case 1: check(vx_test(request.c_str())); break;
    case 2: check(vx_extract(request.c_str())); break;
    case 3: check(vx_create(request.c_str())); break;
    case 4: check(vx_update(request.c_str())); break;
    case 5: check(vx_progress()); break;
  }
  return 0;
}
