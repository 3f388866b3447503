// The RAR 5 backend: reads the headers (decrypting them when the archive encrypts headers),
// builds the member table, and copies members through decryption, the LZ decoder and the
// checksums. Solid members are decoded in archive order from the start of their solid run.
#include <blake2.h>
#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>

#include "text/charset.h"
#include "formats/rar/codecs/rar5_lz.h"
#include "formats/rar/rar5_crypto.h"
#include "formats/rar/rar5_headers.h"
#include "formats/rar/reader.h"

namespace vellox::rar {

namespace {

constexpr uint64_t kMaxHeaderSize = 2 * 1024 * 1024;  // the format's own bound on a header
constexpr size_t kReadChunk = 65536;

RarError io_of(const Error& e) { return RarError::from_io(IoError{e.io_code(), e.text()}); }

// A file read failure of RandomAccessFile is either io or "file ends early" (corrupt).
RarError read_error(const Error& e) {
  if (e.kind() == Error::Kind::io) return io_of(e);
  return RarError::corrupt("truncated archive");
}

// What the header of every piece of a member split across volumes repeats: a piece whose
// header differs belongs to another archive.
std::array<uint64_t, 4> marks_of(const Rar5File& f) {
  return {f.unpacked_size, static_cast<uint64_t>(f.mtime.value_or(-1)), f.attributes,
          f.method | uint64_t(f.algo_version) << 8 | f.host_os << 16 | uint64_t(f.dictionary) << 24};
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

struct Record {
  Rar5File file;
  uint64_t data_offset = 0;
  uint64_t data_size = 0;
  bool split_before = false;
  bool split_after = false;
  std::vector<Piece> pieces;                 // the packed data, volume after volume
  size_t first_volume = 0, last_volume = 0;  // positions of the volumes it begins and ends in
  std::optional<uint64_t> gap;               // a volume missing between the member before and this one
  bool cut = false;                          // the volume it continues in belongs to another set
  std::optional<size_t> link_target;   // hard link or file copy: the member whose data it takes
  bool is_link = false;                // never extracted as data (symbolic link, junction, dangling link)
  // The encryption record of the header holding the checksums (the last piece's). The data is
  // one stream under the first piece's key, but every volume's header may carry a salt of its
  // own, and the checksums it holds are keyed by that salt.
  std::optional<Rar5Encryption> checksum_encryption;
};

// Packed data of one member, piece after piece through the volumes, decrypted when the member
// is encrypted (one stream across the pieces: the data was encrypted before it was split).
class PackedInput : public codecs::Rar5Input {
 public:
  PackedInput(const VolumeFiles& files, const std::vector<Piece>& pieces, Rar5Decryptor* decryptor)
      : files_(files), pieces_(pieces), decryptor_(decryptor), buf_(new uint8_t[kReadChunk]) {
    for (const Piece& p : pieces_) left_ += p.size;
  }

  Result<size_t> read(uint8_t* out, size_t n) override {
    if (have_ == used_) {
      auto r = fill();
      if (!r) {
        failure_ = std::move(r).error();
        return Error::io(IoError{0, "packed data cannot be read"});  // the decoder only passes it on
      }
      if (have_ == 0) return size_t{0};
    }
    const size_t take = std::min(n, have_ - used_);
    std::memcpy(out, buf_.get() + used_, take);
    used_ += take;
    return take;
  }

  // The reader's own failure behind the last failed read(), as the reader reports it.
  const std::optional<RarError>& failure() const { return failure_; }

 private:
  RarResult<Ok> fill() {
    have_ = used_ = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, kReadChunk));
    if (decryptor_ && want % 16 != 0) return RarError::corrupt("encrypted data is not a whole number of blocks");
    while (have_ < want) {
      while (done_ == pieces_[at_].size) {
        ++at_;
        done_ = 0;
      }
      const Piece& p = pieces_[at_];
      const auto& file = files_[p.volume];
      if (!file) return RarError::corrupt("truncated archive");
      const size_t take = static_cast<size_t>(std::min<uint64_t>(want - have_, p.size - done_));
      auto got = file->read_exact_at(p.offset + done_, buf_.get() + have_, take);
      if (!got) return read_error(got.error());
      done_ += take;
      have_ += take;
    }
    left_ -= want;
    if (decryptor_) decryptor_->decrypt(buf_.get(), want);
    return Ok{};
  }

  const VolumeFiles& files_;
  const std::vector<Piece>& pieces_;
  Rar5Decryptor* decryptor_;
  uint64_t left_ = 0;  // bytes not yet read
  size_t at_ = 0;      // current piece
  uint64_t done_ = 0;  // bytes of it read
  std::unique_ptr<uint8_t[]> buf_;  // filled before it is read
  size_t have_ = 0, used_ = 0;
  std::optional<RarError> failure_;
};

// Where unpacked bytes go: the checksums, then the caller's sink (or nowhere).
class MemberOutput : public codecs::Rar5Output {
 public:
  MemberOutput(Sink* sink, bool want_crc, bool want_blake2) : sink_(sink), want_crc_(want_crc), want_blake2_(want_blake2) {
    if (want_blake2_) blake2sp_init(&blake_, 32);
  }

  Status put(const uint8_t* p, size_t n) override {
    if (want_crc_) crc_ = crc32_gzip_refl(crc_, p, n);
    if (want_blake2_) blake2sp_update(&blake_, p, n);
    total_ += n;
    if (!sink_) return {};
    while (n > 0) {
      auto w = sink_->write(p, n);
      if (!w) failure_ = sink_failure(w.error());
      else if (*w == 0 || *w > n) failure_ = RarError::from_io(IoError{5, "write returned no progress"});
      if (failure_) return Error::io(IoError{0, "unpacked data cannot be written"});  // the decoder only passes it on
      p += *w;
      n -= *w;
    }
    return {};
  }

  // The sink's own failure behind the last failed put(), as the sink reported it.
  const std::optional<RarError>& failure() const { return failure_; }

  uint32_t crc() const { return crc_; }
  std::array<uint8_t, 32> blake2() {
    std::array<uint8_t, 32> d{};
    blake2sp_final(&blake_, d.data(), 32);
    return d;
  }
  uint64_t total() const { return total_; }

 private:
  Sink* sink_;
  bool want_crc_, want_blake2_;
  uint32_t crc_ = 0;
  blake2sp_state blake_{};
  uint64_t total_ = 0;
  std::optional<RarError> failure_;
};

// A decoder failure in the reader's terms. Failures of our own input and output were kept by
// them and win over the placeholder the decoder passed on.
RarError decode_failure(const Error& e, const PackedInput& in, const MemberOutput& out) {
  if (in.failure()) return *in.failure();
  if (out.failure()) return *out.failure();
  switch (e.kind()) {
    case Error::Kind::limit: return RarError::limit(e.text());
    case Error::Kind::io: return RarError::from_io(IoError{e.io_code(), e.text()});
    case Error::Kind::cancelled: return RarError::cancelled();
    default: return RarError::corrupt(e.text());
  }
}

class Rar5Archive final : public Archive {
 public:
  Rar5Archive(VolumeFiles files, bool is_set, const OpenParams& params)
      : Archive(params.password.has_value()),
        files_(std::move(files)),
        is_set_(is_set),
        password_(params.password),
        max_dictionary_(params.max_dictionary),
        max_kdf_log_(std::min(params.max_kdf_log, kRar5MaxKdfLog)) {
    if (password_) keys_ = std::make_unique<Rar5KeyCache>(*password_);
  }

  RarResult<Ok> load();
  bool is_volume() const override { return volume_; }

  size_t member_count() const override { return records_.size(); }
  const std::optional<RarError>& read_damage() const override { return damage_; }

  RarResult<Member> read_member(size_t index) const override {
    if (index >= records_.size()) return RarError::corrupt("member index out of range");
    const Record& r = records_[index];
    Member m;
    m.name = r.file.name;
    m.is_dir = r.file.is_dir && !r.is_link;  // a link to a folder is a link, never a folder to create
    m.encrypted = r.file.encryption.has_value();
    m.is_symlink = r.is_link;
    switch (r.file.redirect) {
      case Rar5Redirect::none:
      case Rar5Redirect::file_copy: break;
      case Rar5Redirect::hard_link:
        m.is_symlink = false;
        m.is_hard_link = true;
        m.link = slashes(r.file.redirect_target);
        break;
      default: m.link = slashes(r.file.redirect_target); break;
    }
    if (!r.file.size_unknown) m.size = r.file.unpacked_size;
    m.packed_size = r.data_size;
    m.mtime = r.file.mtime;
    m.crc32 = r.file.crc32;
    const bool read_only = r.file.host_os == 0 ? (r.file.attributes & 1) != 0 : (r.file.attributes & 0222) == 0;
    m.attributes = read_only ? 1 : 0;
    return m;
  }

  RarResult<Member> read_entry(size_t index) override {
    auto m = read_member(index);
    if (!m) return m;
    const Record& r = records_[index];
    if (r.is_link || r.file.is_dir) return m;
    const size_t data_index = r.link_target ? *r.link_target : index;
    auto ok = check_extractable(data_index, r.file.name);
    if (!ok) return std::move(ok).error();
    return m;
  }

  RarResult<uint64_t> read_copy(size_t index, Sink& out) override {
    auto m = read_entry(index);
    if (!m) return std::move(m).error();
    const Record& r = records_[index];
    if (r.is_link || r.file.is_dir) return uint64_t{0};
    return copy_data(r.link_target ? *r.link_target : index, &out, true);
  }

 private:
  struct RawHeader {
    std::vector<uint8_t> body;  // the header after its CRC and size fields
    Rar5Header h;
    uint64_t data_offset = 0;
  };

  // A member that the volume just read continues in the next one.
  using Continued = ContinuedMember;

  RarResult<std::optional<RawHeader>> read_header(uint64_t offset);
  // Reads the headers of the volume at cur_. Fails only where the whole archive fails; damage
  // is kept in damage_.
  RarResult<Ok> load_volume(bool first_volume, std::optional<Continued> expected, std::optional<Continued>& continued,
                            std::optional<uint64_t>& gap);
  const RandomAccessFile& file() const { return *files_[cur_]; }
  // The volume number (0 for the first) that errors name for the volume at `position`.
  uint64_t volume_number(size_t position) const { return is_set_ ? position : volume_number_; }
  RarResult<Ok> check_extractable(size_t index, const std::string& shown_name);
  RarResult<const Rar5Keys*> member_keys(const Rar5Encryption& e);
  // The member's data is one stream under its first piece's key and IV; none when unencrypted.
  RarResult<std::unique_ptr<Rar5Decryptor>> decryptor_for(const Record& r);
  RarResult<Ok> verify_checksums(const Record& r, MemberOutput& sink);
  bool in_stream(size_t i) const {
    const Record& r = records_[i];
    return !r.file.is_dir && !r.is_link && !r.link_target && r.file.method != 0 && r.data_size > 0 &&
           !r.split_before && !r.split_after;
  }
  RarResult<uint64_t> copy_data(size_t index, Sink* out, bool verify);
  RarResult<uint64_t> decode_member(size_t index, Sink* out, bool verify);
  void plan_links();
  uint64_t plan_dictionary() const;

  VolumeFiles files_;
  bool is_set_ = false;
  size_t cur_ = 0;  // the volume whose headers are being read
  bool volume_ = false;  // the main header marks a volume
  std::optional<std::string> password_;
  uint64_t max_dictionary_;
  unsigned max_kdf_log_;
  std::unique_ptr<Rar5KeyCache> keys_;
  std::optional<Rar5Keys> header_keys_;
  uint64_t volume_number_ = 0;  // 0 for the first volume
  uint64_t main_flags_ = 0;     // of the set's first volume read
  std::vector<Record> records_;
  std::optional<RarError> damage_;  // what ended the member table early
  std::unique_ptr<codecs::Rar5Decoder> decoder_;
  std::optional<size_t> decoded_;  // the member whose decoding left the decoder's current state
};

RarResult<std::optional<Rar5Archive::RawHeader>> Rar5Archive::read_header(uint64_t offset) {
  const uint64_t file_size = file().size();
  if (offset >= file_size) return std::optional<RawHeader>{};
  RawHeader out;
  std::vector<uint8_t> raw;
  size_t prefix = 0;  // CRC and size field bytes
  uint64_t size = 0;
  auto parse_prefix = [&](const uint8_t* p, size_t n) -> bool {
    Rar5Fields f(p + 4, n - 4);
    size = f.vint();
    if (f.failed() || size == 0 || size > kMaxHeaderSize) return false;
    prefix = 4 + static_cast<size_t>(f.position() - (p + 4));
    return true;
  };
  if (!header_keys_) {
    uint8_t head[7] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof head, file_size - offset));
    if (n < 5) return RarError::corrupt("truncated block header");
    auto got = file().read_exact_at(offset, head, n);
    if (!got) return read_error(got.error());
    if (!parse_prefix(head, n)) return RarError::corrupt("invalid block header size");
    const uint64_t total = prefix + size;
    if (total > file_size - offset) return RarError::corrupt("truncated block header");
    raw.resize(static_cast<size_t>(total));
    auto all = file().read_exact_at(offset, raw.data(), raw.size());
    if (!all) return read_error(all.error());
    out.data_offset = offset + total;
  } else {
    // Each encrypted header: its own IV, then the header padded to whole AES blocks.
    if (file_size - offset < 32) return RarError::corrupt("truncated block header");
    uint8_t iv[16], first[16];
    auto got = file().read_exact_at(offset, iv, 16);
    if (!got) return read_error(got.error());
    got = file().read_exact_at(offset + 16, first, 16);
    if (!got) return read_error(got.error());
    {
      Rar5Decryptor probe(header_keys_->key, iv);
      probe.decrypt(first, 16);
    }
    if (!parse_prefix(first, 16)) return RarError::corrupt("header checksum mismatch");
    const uint64_t total = prefix + size;
    const uint64_t padded = (total + 15) & ~uint64_t{15};
    if (padded > file_size - offset - 16) return RarError::corrupt("truncated block header");
    raw.resize(static_cast<size_t>(padded));
    auto all = file().read_exact_at(offset + 16, raw.data(), raw.size());
    if (!all) return read_error(all.error());
    Rar5Decryptor dec(header_keys_->key, iv);
    dec.decrypt(raw.data(), raw.size());
    raw.resize(static_cast<size_t>(total));
    out.data_offset = offset + 16 + padded;
  }
  const uint32_t stored = uint32_t{raw[0]} | uint32_t{raw[1]} << 8 | uint32_t{raw[2]} << 16 | uint32_t{raw[3]} << 24;
  if (crc32_gzip_refl(0, raw.data() + 4, raw.size() - 4) != stored) return RarError::corrupt("header checksum mismatch");
  out.body.assign(raw.begin() + static_cast<std::ptrdiff_t>(prefix), raw.end());
  auto h = parse_rar5_header(out.body.data(), out.body.size());
  if (!h) return std::move(h).error();
  out.h = *h;
  if (out.h.data_size > file_size - std::min(file_size, out.data_offset) && !(out.h.flags & kSplitAfter)) {
    // Data running past the end of the file: only a volume that continues elsewhere may do that.
    return RarError::corrupt("truncated member data");
  }
  return std::optional<RawHeader>{std::move(out)};
}

RarResult<Ok> Rar5Archive::load() {
  auto walked = read_set_headers(files_, cur_, damage_, [this](bool first, std::optional<Continued> expected,
                                                        std::optional<Continued>& continued,
                                                                std::optional<uint64_t>& gap) {
    return load_volume(first, std::move(expected), continued, gap);
  });
  if (!walked) return walked;
  plan_links();
  return Ok{};
}

RarResult<Ok> Rar5Archive::load_volume(bool first_volume, std::optional<Continued> expected,
                                       std::optional<Continued>& continued, std::optional<uint64_t>& gap) {
  const RarError foreign = foreign_volume(cur_);
  // Refusing the volume: the member that should continue in it fails with the same error.
  auto refuse = [&]() -> RarError {
    if (expected && expected->index) records_[*expected->index].cut = true;
    return foreign;
  };
  if (!first_volume) {
    static constexpr uint8_t kSignature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    uint8_t head[8];
    if (!file().read_exact_at(0, head, 8) || std::memcmp(head, kSignature, 8) != 0) return refuse();
  }
  const bool after_previous = is_set_ && !first_volume && files_[cur_ - 1].has_value();
  uint64_t offset = 8;
  bool first = true;
  bool headers_encrypted = false;
  header_keys_.reset();
  for (;;) {
    auto hr = read_header(offset);
    if (!hr) {
      RarError e = std::move(hr).error();
      if (e.kind == RarError::Kind::corrupt && headers_encrypted && records_.empty())
        return RarError::password_needed();  // garbage after decryption: the password is wrong
      if (first || records_.empty()) return e;
      damage_ = std::move(e);
      break;
    }
    if (!hr->has_value()) {  // the file ends without the end-of-archive header every RAR 5 archive has
      damage_ = RarError::corrupt("归档缺少结束块（可能已被截断）");
      break;
    }
    RawHeader& raw = **hr;
    // A member continued in the next volume may claim more data than this file holds.
    const uint64_t room = file().size() - std::min(file().size(), raw.data_offset);
    const uint64_t next = raw.h.data_size > room ? file().size() : raw.data_offset + raw.h.data_size;
    if (first && raw.h.type == kCryptHeader) {
      auto c = parse_rar5_crypt(raw.body.data(), raw.h);
      if (!c) return std::move(c).error();
      if (c->version != 0) return RarError::unsupported_encryption(c->version);
      if (!keys_) return RarError::password_needed();
      if (c->kdf_log > max_kdf_log_) return RarError::corrupt("unsupported key derivation count");
      const Rar5Keys& k = keys_->get(c->salt.data(), c->kdf_log);
      if (c->has_check && rar5_check_value_intact(c->check.data()) && std::memcmp(k.check.data(), c->check.data(), 8) != 0)
        return RarError::password_needed();
      header_keys_ = k;
      headers_encrypted = true;
      offset = next;
      continue;
    }
    if (first && raw.h.type != kMainHeader) return RarError::corrupt("missing main archive header");
    first = false;
    if (raw.h.type == kMainHeader) {
      Rar5Fields f(raw.body.data() + raw.h.body_offset, raw.h.extra_offset - raw.h.body_offset);
      const uint64_t flags = f.vint();
      uint64_t number = 0;
      if (flags & 0x0002) number = f.vint();
      if (f.failed()) return RarError::corrupt("truncated main archive header");
      if (!is_set_) {
        volume_number_ = number;
        volume_ = flags & 0x0001;
      } else if (first_volume) {
        volume_ = flags & 0x0001;
        main_flags_ = flags;
      } else if (!(flags & 0x0001) || (flags & 0x0004) != (main_flags_ & 0x0004)) {
        return refuse();  // every volume says so, and a set is solid throughout or not at all
      }
      // The number a volume records must be its place in the set.
      if (is_set_ && (flags & 0x0002 ? number : 0) != cur_) return refuse();
    } else if (raw.h.type == kFileHeader) {
      auto file = parse_rar5_file(raw.body.data(), raw.h);
      Record rec;
      if (!file) {
        damage_ = std::move(file).error();
        break;
      }
      const bool split_before = raw.h.flags & kSplitBefore;
      const bool split_after = raw.h.flags & kSplitAfter;
      // In a set, the previous volume's last member goes on here, and only it.
      if (after_previous &&
          (expected.has_value() != split_before || (expected && (expected->name != file->name || expected->marks != marks_of(*file))))) {
        damage_ = refuse();
        break;
      }
      if (expected && expected->lost && (!split_before || expected->name != file->name)) expected.reset();
      if (expected) {
        if (expected->index) {
          Record& whole = records_[*expected->index];
          whole.pieces.push_back(Piece{cur_, raw.data_offset, std::min(raw.h.data_size, room)});
          whole.last_volume = cur_;
          whole.data_size += raw.h.data_size;
          whole.split_after = split_after;
          // The last piece's header holds the whole member's checksums.
          whole.file.crc32 = file->crc32;
          whole.file.blake2 = file->blake2;
          whole.checksum_encryption = file->encryption;
        }
        if (split_after) continued = Continued{expected->index, file->name, marks_of(*file), cur_};
        expected.reset();
        offset = next;
        continue;
      }
      if (file->version != 0) {  // an older version of a file: hidden, as archivers do by default
        if (split_after) continued = Continued{std::nullopt, file->name, marks_of(*file), cur_};
        offset = next;
        continue;
      }
      rec.checksum_encryption = file->encryption;
      rec.file = std::move(*file);
      // Names are UTF-8 by the format; a damaged one must still be text for every caller.
      if (!is_valid_utf8(rec.file.name)) rec.file.name = utf8_lossy(rec.file.name);
      rec.data_offset = raw.data_offset;
      rec.data_size = raw.h.data_size;
      rec.split_before = split_before;
      rec.split_after = split_after;
      rec.pieces.push_back(Piece{cur_, raw.data_offset, std::min(raw.h.data_size, room)});
      rec.first_volume = rec.last_volume = cur_;
      rec.gap = gap;
      gap.reset();
      if (split_after) continued = Continued{records_.size(), rec.file.name, marks_of(rec.file), cur_};
      records_.push_back(std::move(rec));
    } else if (raw.h.type == kEndHeader) {
      break;
    }
    // Service headers (comments, quick open data, …) and unknown types are skipped.
    if (next < offset) return RarError::corrupt("invalid data size");
    offset = next;
  }
  // A volume that ends before the member the previous one continues is not its successor.
  if (expected && !expected->lost && !damage_) damage_ = refuse();
  return Ok{};
}

void Rar5Archive::plan_links() {
  for (size_t i = 0; i < records_.size(); ++i) {
    Record& r = records_[i];
    switch (r.file.redirect) {
      case Rar5Redirect::none:
        break;
      case Rar5Redirect::hard_link:
      case Rar5Redirect::file_copy: {
        // Another member of this archive, holding data of its own: extracted as a copy of it.
        const std::string target = slashes(r.file.redirect_target);
        for (size_t j = 0; j < records_.size(); ++j) {
          const Record& t = records_[j];
          if (j == i || t.file.is_dir || t.file.redirect != Rar5Redirect::none) continue;
          if (slashes(t.file.name) == target) { r.link_target = j; break; }
        }
        if (!r.link_target) r.is_link = true;  // it leads outside the archive: a link, never created
        break;
      }
      default:
        r.is_link = true;
        break;
    }
  }
}

// The window the decoder needs: the largest dictionary of any solid run, but never more than
// the data the run holds (distances cannot reach further back than that).
uint64_t Rar5Archive::plan_dictionary() const {
  uint64_t best = 0, run_dict = 0, run_size = 0;
  bool run_unknown = false;
  auto close_run = [&] {
    best = std::max(best, run_unknown ? run_dict : std::min(run_dict, run_size));
    run_dict = run_size = 0;
    run_unknown = false;
  };
  for (size_t i = 0; i < records_.size(); ++i) {
    if (!in_stream(i)) continue;
    const Rar5File& f = records_[i].file;
    if (!f.solid) close_run();
    if (f.dictionary <= max_dictionary_) run_dict = std::max(run_dict, f.dictionary);
    run_unknown |= f.size_unknown;
    run_size += f.unpacked_size;
  }
  close_run();
  return best;
}

RarResult<const Rar5Keys*> Rar5Archive::member_keys(const Rar5Encryption& e) {
  if (e.version != 0) return RarError::unsupported_encryption(e.version);
  if (!keys_) return RarError::password_needed();
  if (e.kdf_log > max_kdf_log_) return RarError::corrupt("unsupported key derivation count");
  const Rar5Keys& k = keys_->get(e.salt.data(), e.kdf_log);
  if (e.has_check && rar5_check_value_intact(e.check.data()) && std::memcmp(k.check.data(), e.check.data(), 8) != 0)
    return RarError::wrong_password();
  return &k;
}

RarResult<Ok> Rar5Archive::check_extractable(size_t index, const std::string& shown_name) {
  const Record& r = records_[index];
  if (r.cut && damage_) return *damage_;
  if (r.split_before) return RarError::missing_volume(std::max<uint64_t>(volume_number(r.first_volume), 1), shown_name);
  if (r.split_after) return RarError::missing_volume(volume_number(r.last_volume) + 2, shown_name);
  if (r.file.encryption) {
    auto k = member_keys(*r.file.encryption);
    if (!k) return std::move(k).error();
  }
  if (r.file.method == 0) return Ok{};
  if (r.file.algo_version > 1 || r.file.method > 5) return RarError::unsupported_method(r.file.method, 5);
  if (r.file.dictionary > max_dictionary_) {
    // Only what the member's data could use counts against the limit.
    const uint64_t need = r.file.size_unknown || r.file.solid ? r.file.dictionary
                                                               : std::min(r.file.dictionary, r.file.unpacked_size);
    if (need > max_dictionary_)
      return RarError::limit("RAR dictionary of " + std::to_string(r.file.dictionary >> 20) + " MiB exceeds the limit of " +
                             std::to_string(max_dictionary_ >> 20) + " MiB");
  }
  return Ok{};
}

RarResult<uint64_t> Rar5Archive::copy_data(size_t index, Sink* out, bool verify) {
  const Record& r = records_[index];
  if (r.file.method != 0) {
    if (!in_stream(index)) return uint64_t{0};  // a compressed member without data is empty
    if (r.file.solid) {
      // Bring the decoder to the state just before this member: continue from the member it
      // last decoded when that lies in this run, otherwise start over at the run's beginning.
      size_t start = index;
      for (size_t j = index; j-- > 0;) {
        if (!in_stream(j)) {
          // In a set, a member of the run cut by a missing volume leaves the rest undecodable.
          const Record& p = records_[j];
          const bool cut = p.split_before || p.split_after;
          if (is_set_ && cut && p.file.method != 0 && !p.file.is_dir && !p.is_link && !p.link_target)
            return RarError::missing_volume(p.split_before ? std::max<uint64_t>(p.first_volume, 1) : p.last_volume + 2,
                                            r.file.name);
          continue;
        }
        start = j;
        if (!records_[j].file.solid) break;
      }
      // A volume missing inside the run took members of the stream with it.
      for (size_t j = start + 1; j <= index; ++j)
        if (records_[j].gap) return RarError::missing_volume(*records_[j].gap, r.file.name);
      size_t from = start;
      if (decoded_ && *decoded_ >= start && *decoded_ < index) from = *decoded_ + 1;
      else if (decoder_) decoder_->reset();
      for (size_t j = from; j < index; ++j) {
        if (!in_stream(j)) continue;
        auto ok = check_extractable(j, records_[j].file.name);
        if (!ok) return std::move(ok).error();
        auto skipped = decode_member(j, nullptr, false);
        if (!skipped) return std::move(skipped).error();
      }
    }
    return decode_member(index, out, verify);
  }

  // Stored: the packed bytes are the data (encrypted data is padded to whole blocks).
  auto dec = decryptor_for(r);
  if (!dec) return std::move(dec).error();
  PackedInput in(files_, r.pieces, dec->get());
  MemberOutput sink(out, verify && r.file.crc32.has_value(), verify && r.file.blake2.has_value());
  uint64_t left = r.file.size_unknown ? r.data_size : r.file.unpacked_size;
  std::vector<uint8_t> buf(kReadChunk);
  while (left > 0) {
    auto got = in.read(buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
    if (!got) return *in.failure();
    if (*got == 0) break;
    auto put = sink.put(buf.data(), *got);
    if (!put) return *sink.failure();
    left -= *got;
  }
  if (left > 0 && !r.file.size_unknown) return RarError::corrupt("truncated member data");
  if (verify) {
    auto ok = verify_checksums(r, sink);
    if (!ok) return std::move(ok).error();
  }
  return sink.total();
}

RarResult<uint64_t> Rar5Archive::decode_member(size_t index, Sink* out, bool verify) {
  const Record& r = records_[index];
  auto dec = decryptor_for(r);
  if (!dec) return std::move(dec).error();
  if (!decoder_) decoder_ = std::make_unique<codecs::Rar5Decoder>(plan_dictionary());
  decoded_.reset();
  PackedInput in(files_, r.pieces, dec->get());
  MemberOutput sink(out, verify && r.file.crc32.has_value(), verify && r.file.blake2.has_value());
  std::optional<uint64_t> size;
  if (!r.file.size_unknown) size = r.file.unpacked_size;
  auto n = decoder_->decode(in, r.file.solid, r.file.algo_version, size, sink);
  if (!n) {
    decoder_->reset();
    return decode_failure(n.error(), in, sink);
  }
  decoded_ = index;
  if (verify) {
    auto ok = verify_checksums(r, sink);
    if (!ok) return std::move(ok).error();
  }
  return *n;
}

RarResult<std::unique_ptr<Rar5Decryptor>> Rar5Archive::decryptor_for(const Record& r) {
  if (!r.file.encryption) return std::unique_ptr<Rar5Decryptor>{};
  auto k = member_keys(*r.file.encryption);
  if (!k) return std::move(k).error();
  return std::make_unique<Rar5Decryptor>((*k)->key, r.file.encryption->iv.data());
}

RarResult<Ok> Rar5Archive::verify_checksums(const Record& r, MemberOutput& sink) {
  std::optional<std::array<uint8_t, 32>> hash_key;  // a copy: the key cache may move its slots
  if (r.checksum_encryption && r.checksum_encryption->tweaked) {
    auto k = member_keys(*r.checksum_encryption);
    if (!k) return std::move(k).error();
    hash_key = (*k)->hash_key;
  }
  if (r.file.crc32) {
    uint32_t crc = sink.crc();
    if (hash_key) crc = rar5_tweak_crc(crc, *hash_key);
    if (crc != *r.file.crc32) return RarError::crc_mismatch(r.file.name);
  }
  if (r.file.blake2) {
    auto d = sink.blake2();
    if (hash_key) rar5_tweak_blake2(d.data(), *hash_key);
    if (d != *r.file.blake2) return RarError::blake2_mismatch(r.file.name);
  }
  return Ok{};
}

}  // namespace

RarResult<std::unique_ptr<Archive>> open_rar5(VolumeFiles files, bool is_set, const OpenParams& params) {
  auto archive = std::make_unique<Rar5Archive>(std::move(files), is_set, params);
  auto ok = archive->load();
  if (!ok) return std::move(ok).error();
  return std::unique_ptr<Archive>(std::move(archive));
}

}  // namespace vellox::rar
