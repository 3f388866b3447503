// Inside of the request layer, for the C functions in lib.cpp and for tests that compile that file
// in (nothing here is exported from libvellox.so).
#pragma once

#include <filesystem>
#include <string_view>

#include "model.h"

namespace vellox::ffi {

// The engine operations behind the C functions. The real engine by default; a test may put a stub
// behind the request layer to drive progress, cancellation and option reading without any format.
struct EngineOps {
  Format (*probe)(const std::filesystem::path&);
  Result<ArchiveInfo> (*list)(const std::filesystem::path&, const OpenOptions&);
  Result<Summary> (*test)(const std::filesystem::path&, const OpenOptions&);
  Result<Summary> (*extract)(const std::filesystem::path&, const ExtractOptions&, const CancelFlag&,
                             const ProgressSink&);
  Result<Summary> (*create)(const CreateOptions&, const CancelFlag&, const ProgressSink&);
  Result<Summary> (*update)(const UpdateOptions&, const CancelFlag&, const ProgressSink&);
};
void set_engine_ops(const EngineOps& ops);
EngineOps engine_ops();

// Request words to values; unknown words give auto, unspecified and unknown.
Charset charset_of(std::string_view word);
OverwritePolicy overwrite_of(std::string_view word);
Format create_format_of(std::string_view word);

}  // namespace vellox::ffi
