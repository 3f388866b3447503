#include "codecs/rar29_decoder.h"

namespace vellox::codecs {

// Until the shared PPMd model is wired in, PPMd blocks are refused as an unsupported method.
std::unique_ptr<Rar29PpmModel> make_rar29_ppm_model(size_t) { return nullptr; }

}  // namespace vellox::codecs
