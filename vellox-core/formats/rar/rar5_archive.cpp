#include "formats/rar/reader.h"
namespace vellox::rar {
RarResult<std::unique_ptr<Archive>> open_rar5(RandomAccessFile, const OpenParams&) {
  return RarError::corrupt("RAR 5 reader not built yet");
}
}  // namespace vellox::rar
