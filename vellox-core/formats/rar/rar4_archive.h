// The RAR 4 backend of the RAR reader: archives of RAR 1.5 to 4.x (marker Rar!\x1A\x07\x00).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/rar15_decoder.h"
#include "codecs/rar20_decoder.h"
#include "codecs/rar29_decoder.h"
#include "formats/rar/rar4_crypto.h"
#include "formats/rar/rar4_headers.h"
#include "formats/rar/reader.h"

namespace vellox::rar {

class Rar4Archive : public Archive {
 public:
  static RarResult<std::unique_ptr<Archive>> open(RandomAccessFile file, const OpenParams& params);

  size_t member_count() const override { return members_.size(); }
  const std::optional<RarError>& damage() const override { return damage_; }
  RarResult<Member> member(size_t index) const override;
  RarResult<Member> entry(size_t index) override;
  RarResult<uint64_t> copy(size_t index, Sink& out) override;

 private:
  struct Item {
    Rar4FileHeader header;
    Member record;
    uint64_t data_offset = 0;
  };

  explicit Rar4Archive(RandomAccessFile file) : file_(std::move(file)) {}
  RarResult<Ok> read_headers();
  // Whether the header's checksum holds, in the layouts where older versions cover less (or,
  // for their service blocks, more) than the header.
  bool header_checksum_ok(const std::string& h, uint64_t data_offset) const;
  // Reads one header at `offset`: its bytes (decrypted when headers are encrypted) and where
  // the block's data begins.
  RarResult<std::string> read_header(uint64_t offset, uint64_t& data_offset);

  // Whether the member's data belongs to the solid stream (compressed file data).
  bool in_stream(size_t index) const;
  bool continues_stream(size_t index) const;
  RarResult<Ok> check_extractable(size_t index) const;
  // Unpacks one member's data into `out` (null: discard), checking the CRC when `verify`;
  // `solid` continues the stream state left by the member before it.
  RarResult<uint64_t> unpack(size_t index, Sink* out, bool verify, bool solid);
  codecs::RarLzDecoder* decoder_for(const Rar4FileHeader& h);

  RandomAccessFile file_;
  std::optional<std::string> password_;
  std::unique_ptr<Rar3KeyCache> keys_;
  uint64_t max_dictionary_ = 0;
  bool solid_archive_ = false;
  bool encrypted_headers_ = false;
  uint16_t main_flags_ = 0;
  std::optional<uint64_t> volume_index_;  // 0 for the first volume, when known
  std::vector<Item> members_;
  std::optional<RarError> damage_;

  std::unique_ptr<codecs::Rar15Decoder> rar15_;
  std::unique_ptr<codecs::Rar20Decoder> rar20_;
  std::unique_ptr<codecs::Rar29Decoder> rar29_;
  // The last member decoded into the solid stream's state, when that state is intact.
  std::optional<size_t> stream_last_;
};

}  // namespace vellox::rar
