/*
 * Reads past an RPM package's lead and two header structures, then chooses a decoder from the
 * payload's first bytes. rpm_payload checks the 96-byte lead, sizes each header through
 * header_body and skips it, and returns a reader that replays the peeked bytes before the rest of
 * the package. A short read or wrong magic before the payload becomes damaged().
 */
#include "formats/tar/rpm_payload.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/bzip2.h"
#include "codecs/gzip.h"
#include "codecs/xz.h"
#include "codecs/zstd.h"

namespace vellox::tar {

namespace {

constexpr size_t kLeadSize = 96;
constexpr uint8_t kLeadMagic[] = {0xed, 0xab, 0xee, 0xdb};
constexpr uint8_t kHeaderMagic[] = {0x8e, 0xad, 0xe8, 0x01};

Error damaged() { return Error::corrupt("RPM 包头已损坏"); }

// A read of zero bytes means the package ends inside a structure, so it counts as damage, not end
// of input.
Status read_exact(ByteReader& in, uint8_t* buf, size_t n) {
  while (n > 0) {
    auto got = in.read(buf, n);
    if (!got) return std::move(got).error();
    if (*got == 0) return damaged();
    buf += *got;
    n -= *got;
  }
  return {};
}

Status skip(ByteReader& in, uint64_t n) {
  // The scratch buffer is at most kChunk long, and a zero-byte skip allocates nothing.
  std::vector<uint8_t> scratch(static_cast<size_t>(std::min<uint64_t>(n, kChunk)));
  while (n > 0) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, scratch.size()));
    VX_TRY(read_exact(in, scratch.data(), take));
    n -= take;
  }
  return {};
}

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// A header structure: magic, four reserved bytes, the index entries' count, the data's size;
// then the index (16 bytes an entry) and the data. Returns the bytes that follow the 16.
Result<uint64_t> header_body(ByteReader& in) {
  uint8_t intro[16];
  VX_TRY(read_exact(in, intro, sizeof intro));
  if (std::memcmp(intro, kHeaderMagic, sizeof kHeaderMagic) != 0) return damaged();
  // The index takes 16 bytes per entry: 3 entries and 100 data bytes give 3 * 16 + 100 = 148.
  return uint64_t{big_endian32(intro + 8)} * 16 + big_endian32(intro + 12);
}

// The bytes read to tell the compression, then the rest of the package.
class PeekedReader : public ByteReader {
 public:
  PeekedReader(std::vector<uint8_t> peeked, std::unique_ptr<ByteReader> rest)
      : peeked_(std::move(peeked)), rest_(std::move(rest)) {}
  Result<size_t> read(uint8_t* buf, size_t n) override {
    // A read never spans both parts: it returns only the remaining peeked bytes, and the next read
    // goes on to the package.
    if (at_ == peeked_.size()) return rest_->read(buf, n);
    n = std::min(n, peeked_.size() - at_);
    std::memcpy(buf, peeked_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::vector<uint8_t> peeked_;
  size_t at_ = 0;
  std::unique_ptr<ByteReader> rest_;
};

bool starts_with(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

Result<std::unique_ptr<ByteReader>> rpm_payload(std::unique_ptr<ByteReader> package) {
  uint8_t lead[kLeadSize];
  VX_TRY(read_exact(*package, lead, sizeof lead));
  if (std::memcmp(lead, kLeadMagic, sizeof kLeadMagic) != 0) return damaged();
  // The signature header is padded to a multiple of eight bytes; the header after it is not.
  auto signature = header_body(*package);
  if (!signature) return std::move(signature).error();
  // The padding rounds up to a multiple of eight: a body of 148 bytes has 148 % 8 = 4, so 4 more
  // are skipped, 152 in all. A body of 144 gets (8 - 0) % 8 = 0.
  VX_TRY(skip(*package, *signature + ((8 - *signature % 8) % 8)));
  auto header = header_body(*package);
  if (!header) return std::move(header).error();
  VX_TRY(skip(*package, *header));

  std::vector<uint8_t> peeked(6);
  size_t have = 0;
  // Up to six bytes are gathered over several reads if needed. A payload shorter than that is kept
  // as it is and simply matches fewer of the magics below.
  while (have < peeked.size()) {
    auto got = package->read(peeked.data() + have, peeked.size() - have);
    if (!got) return std::move(got).error();
    if (*got == 0) break;
    have += *got;
  }
  peeked.resize(have);
  const bool gzip = starts_with(peeked, {0x1f, 0x8b});
  const bool bzip2 = starts_with(peeked, {'B', 'Z', 'h'});
  const bool xz = starts_with(peeked, {0xfd, '7', 'z', 'X', 'Z', 0x00});
  const bool zstd = starts_with(peeked, {0x28, 0xb5, 0x2f, 0xfd});
  const bool lzma = starts_with(peeked, {0x5d, 0x00, 0x00});
  std::unique_ptr<ByteReader> payload = std::make_unique<PeekedReader>(std::move(peeked), std::move(package));
  if (gzip) return codecs::gzip_reader(std::move(payload));
  if (bzip2) return codecs::bzip2_reader(std::move(payload));
  if (xz) return codecs::xz_reader(std::move(payload));
  if (zstd) return codecs::zstd_reader(std::move(payload));
  if (lzma) return codecs::lzma_alone_reader(std::move(payload));
  // With no known magic the payload is returned uncompressed, peeked bytes included.
  return payload;
}

}  // namespace vellox::tar
