// The RAR 4 backend of the RAR reader: archives of RAR 1.5 to 4.x (marker Rar!\x1A\x07\x00).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/rar/codecs/rar15_decoder.h"
#include "formats/rar/codecs/rar20_decoder.h"
#include "formats/rar/codecs/rar29_decoder.h"
#include "formats/rar/rar4_crypto.h"
#include "formats/rar/rar4_headers.h"
#include "formats/rar/reader.h"

namespace vellox::rar {

class Rar4Archive : public Archive {
 public:
  static RarResult<std::unique_ptr<Archive>> open(VolumeFiles files, bool is_set, const OpenParams& params);

  size_t member_count() const override { return members_.size(); }
  bool is_volume() const override { return (main_flags_ & kRar4MainVolume) != 0; }

 protected:
  const std::optional<RarError>& read_damage() const override { return damage_; }
  RarResult<Member> read_member(size_t index) const override;
  RarResult<Member> read_entry(size_t index) override;
  RarResult<uint64_t> read_copy(size_t index, Sink& out) override;

 private:
  struct Item {
    Rar4FileHeader header;
    Member record;
    uint64_t data_offset = 0;
    std::vector<Piece> pieces;             // the packed data, volume after volume
    size_t first_volume = 0, last_volume = 0;  // positions of the volumes it begins and ends in
    std::optional<uint64_t> gap;           // a volume missing between the member before and this one
    bool cut = false;                      // the volume it continues in belongs to another set
  };

  // A member that the volume just read continues in the next one.
  using Continued = ContinuedMember;

  Rar4Archive(VolumeFiles files, bool is_set, bool password_given)
      : Archive(password_given), files_(std::move(files)), is_set_(is_set) {}
  RarResult<Ok> read_headers();
  // Reads the blocks of the volume at cur_. Fails only where the whole archive fails; damage
  // is kept in damage_.
  RarResult<Ok> read_volume(bool first_volume, std::optional<Continued> expected, std::optional<Continued>& continued,
                            std::optional<uint64_t>& gap);
  const RandomAccessFile& file() const { return *files_[cur_]; }
  // The volume number (0 for the first) that errors name for the volume at `position`.
  uint64_t volume_number(size_t position) const { return is_set_ ? position : volume_index_.value_or(1); }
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

  VolumeFiles files_;
  bool is_set_ = false;
  size_t cur_ = 0;  // the volume whose headers are being read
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
