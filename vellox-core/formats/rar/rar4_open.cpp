// Stand-in for the RAR 4 backend until it lands: RAR 4 archives are an unsupported version.
#include "formats/rar/reader.h"

namespace vellox::rar {

RarResult<std::unique_ptr<Archive>> open_rar4(RandomAccessFile, const OpenParams&) {
  return RarError::unsupported_version(4);
}

}  // namespace vellox::rar
