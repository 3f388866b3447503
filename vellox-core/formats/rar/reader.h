// The RAR reader: one small interface that the RAR 5 and RAR 4 backends implement, the error
// kinds the backends tell apart, and open_rar, which picks the backend by signature. What the
// interface answers are the engine's errors: the backends' RarError is converted at its edge.
//
// A backend owns the archive's files, parses the member table on open and keeps it. Opened by
// path, a volume of a set is read with the set's other volumes found beside it (a member that
// continues into a volume that is not there fails with missing_volume); opened as one file, it
// is read alone.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "formats/rar/volumes.h"
#include "model.h"
#include "util.h"

namespace vellox::rar {

// Every failure of the reader. Which fields carry what depends on the kind (see each factory).
struct RarError {
  enum class Kind : uint8_t {
    io,                        // io: the I/O failure
    cancelled,                 // the sink saw the cancel flag
    not_rar,                   // signature mismatch
    unsupported_version,       // number: the archive format version
    crc_mismatch,              // name: the member whose CRC-32 did not match
    blake2_mismatch,           // name: the member whose BLAKE2sp did not match
    volume_checksum_mismatch,  // name: packed data checksum across volumes did not match
    missing_volume,            // number: volume number (1 = first), name: member
    password_needed,           // encrypted headers/member and no password, or the password is invalid
    wrong_password,            // the password check of a member failed
    unsupported_method,        // number: method, number2: format version
    unsupported_encryption,    // number: encryption version
    limit,                     // message: a requested amount above the reader's limit
    corrupt,                   // message: anything else (damage, bad headers, bad tables, …)
  };

  Kind kind = Kind::corrupt;
  IoError io;           // io
  std::string text;     // member name (checksum kinds, missing_volume) or message (limit, corrupt)
  uint64_t number = 0;  // version, volume number or method
  uint64_t number2 = 0; // format version of unsupported_method

  static RarError from_io(IoError e) { RarError r = make(Kind::io); r.io = std::move(e); return r; }
  static RarError cancelled() { return make(Kind::cancelled); }
  static RarError not_rar() { return make(Kind::not_rar); }
  static RarError unsupported_version(uint64_t v) { RarError r = make(Kind::unsupported_version); r.number = v; return r; }
  static RarError crc_mismatch(std::string name) { return with_text(Kind::crc_mismatch, std::move(name)); }
  static RarError blake2_mismatch(std::string name) { return with_text(Kind::blake2_mismatch, std::move(name)); }
  static RarError volume_checksum_mismatch(std::string name) { return with_text(Kind::volume_checksum_mismatch, std::move(name)); }
  static RarError missing_volume(uint64_t volume, std::string name) {
    RarError r = with_text(Kind::missing_volume, std::move(name)); r.number = volume; return r;
  }
  static RarError password_needed() { return make(Kind::password_needed); }
  static RarError wrong_password() { return make(Kind::wrong_password); }
  static RarError unsupported_method(uint64_t method, uint64_t version) {
    RarError r = make(Kind::unsupported_method); r.number = method; r.number2 = version; return r;
  }
  static RarError unsupported_encryption(uint64_t v) { RarError r = make(Kind::unsupported_encryption); r.number = v; return r; }
  static RarError limit(std::string message) { return with_text(Kind::limit, std::move(message)); }
  static RarError corrupt(std::string message) { return with_text(Kind::corrupt, std::move(message)); }

 private:
  static RarError make(Kind k) { RarError r; r.kind = k; return r; }
  static RarError with_text(Kind k, std::string t) { RarError r = make(k); r.text = std::move(t); return r; }
};

// A value or one RarError.
template <class T>
using RarResult = BasicResult<T, RarError>;

struct Ok {};  // the value of a RarResult that carries none

// A member whose packed data runs on into the next volume, while a set's headers are read.
struct ContinuedMember {
  std::optional<size_t> index;  // absent: a member kept out of the table
  std::string name;
  std::array<uint64_t, 4> marks{};  // what every piece's header repeats (size, time, …)
  size_t volume = 0;
  bool lost = false;  // a volume after it is missing
};

// Reads the headers of every present volume in order with
// read_volume(first, expected, continued, gap), `cur` naming the volume being read: `expected` is
// the member the previous volume said runs on into this one (it must come first), and the volume
// sets `continued` to the member it leaves running on. A missing volume marks the member running
// into it as lost (its tail joins nothing, so it stays split and extracting it names that volume)
// and `gap` keeps the first volume missing. A failure in the first volume fails the archive; a
// later one is kept in `damage` and ends the walk.
// The damage of a volume that belongs to another set, named by its position (from 0).
inline RarError foreign_volume(size_t position) {
  return RarError::corrupt("第 " + std::to_string(position + 1) + " 卷不属于同一归档");
}

template <class ReadVolume>
RarResult<Ok> read_set_headers(const VolumeFiles& files, size_t& cur, std::optional<RarError>& damage,
                               ReadVolume read_volume) {
  std::optional<ContinuedMember> continued;
  std::optional<uint64_t> gap;
  bool first = true;
  for (size_t v = 0; v < files.size(); ++v) {
    if (!files[v]) {
      if (continued) continued->lost = true;
      if (!gap) gap = v + 1;
      continue;
    }
    cur = v;
    std::optional<ContinuedMember> expected = std::move(continued);
    continued.reset();
    if (expected && expected->lost) expected->index.reset();
    auto r = read_volume(first, std::move(expected), continued, gap);
    if (!r) {
      if (first) return r;
      damage = std::move(r).error();
    }
    first = false;
    if (damage) break;
  }
  return Ok{};
}

// What the engine needs to know of one member.
struct Member {
  std::string name;                  // stored name as UTF-8, separators as stored ('\\' or '/')
  // RAR 4 names stored without a Unicode form: the bytes in the writer's code page, which the
  // engine reads with the archive's other names (`name` is then the reader's own guess).
  std::optional<std::string> legacy_name;
  bool dos_host = false;             // written on DOS, OS/2 or Windows (OEM code pages)
  bool is_dir = false;
  bool encrypted = false;            // member data is encrypted
  bool is_symlink = false;           // symbolic link or junction
  bool is_hard_link = false;         // another name of a member stored before it
  // A symbolic link's target or a hard link's member, as stored, when the header records it (a
  // RAR 4 symbolic link keeps its target as its data instead).
  std::optional<std::string> link;
  std::optional<uint64_t> size;      // unpacked size; absent when the archive does not know it
  uint64_t packed_size = 0;          // packed bytes in this volume
  std::optional<int64_t> mtime;      // seconds since 1970-01-01 UTC
  std::optional<uint32_t> crc32;     // recorded CRC-32 of the unpacked data
  uint32_t attributes = 0;           // bit 0: read-only
};

// Receives a member's bytes. Like a POSIX write: it may take fewer bytes than offered and
// returns how many it took (0 is an error of the caller's making: the reader fails with io).
// A cancelled error stays cancelled; any other failure comes back as io with the sink's code and
// text. The reader never retries.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Result<size_t> write(const uint8_t* data, size_t n) = 0;
};

// A sink's failure as the backends carry it.
inline RarError sink_failure(const Error& e) {
  if (e.kind() == Error::Kind::cancelled) return RarError::cancelled();
  return RarError::from_io(IoError{e.io_code(), e.text()});
}

// The engine's error for a reader failure. Without a password, a member or header that needs
// one asks for it; with one, the same answer means the password is wrong.
Error to_engine_error(const RarError& e, bool password_given);

// One opened archive. Indices run from 0 to member_count() - 1 in archive order.
class Archive {
 public:
  virtual ~Archive() = default;
  virtual size_t member_count() const = 0;
  // Damage met while reading the member table (a header failing its checksum, the archive ending
  // inside a header or a member's data, or before its end-of-archive block): members after it
  // may be missing. The table holds the members before it, which stay readable.
  std::optional<Error> damage() const;
  // The record of a member (listing, pre-scans); fails for an index out of range or a member
  // whose header could not be read.
  Result<Member> member(size_t index) const;
  // The record of a member about to be extracted; fails with the error an extraction of it
  // would meet before any data (out of range, unsupported method or encryption, missing volume
  // for a member split before this volume, …).
  Result<Member> entry(size_t index);
  // Writes the member's unpacked bytes to out: decrypting, decompressing, decoding earlier
  // members of a solid stream first when needed (in any order of calls), verifying the
  // checksums at the end. Returns the bytes written. A redirection to another member (hard
  // link, file copy) writes that member's data.
  Result<uint64_t> copy(size_t index, Sink& out);
  // Whether the archive is a volume of a set (by its main header).
  virtual bool is_volume() const { return false; }

 protected:
  explicit Archive(bool password_given) : password_given_(password_given) {}
  // What the backends implement, in their own error type.
  virtual const std::optional<RarError>& read_damage() const = 0;
  virtual RarResult<Member> read_member(size_t index) const = 0;
  virtual RarResult<Member> read_entry(size_t index) = 0;
  virtual RarResult<uint64_t> read_copy(size_t index, Sink& out) = 0;

 private:
  bool password_given_;
};

struct OpenParams {
  std::optional<std::string> password;  // absent: open without a password
  // The largest dictionary (window) a member may ask for; more is the limit error.
  uint64_t max_dictionary = uint64_t{1} << 32;
  // The largest key-derivation count (log2 of the rounds) tried; more is a corrupt archive.
  unsigned max_kdf_log = 24;
};

// Reads the signature at the start of the file and opens the archive with the matching
// backend. Fails as unsupported ("不是有效的 RAR 归档（签名不符）") when neither signature is there.
Result<std::unique_ptr<Archive>> open_rar(RandomAccessFile file, const OpenParams& params);

// Opens the archive at `path`. When it is a volume and other volumes of its set lie beside it,
// the whole set is read from its first volume on, whichever volume was given.
// `file` is the given file, already opened.
Result<std::unique_ptr<Archive>> open_rar_path(const std::filesystem::path& path, RandomAccessFile file,
                                               const OpenParams& params);

// Backends. Each takes whole files (the signature included) and parses the member table; given
// a set (`is_set`), it reads the volumes in order and joins the members that run across them.
RarResult<std::unique_ptr<Archive>> open_rar5(VolumeFiles files, bool is_set, const OpenParams& params);
// Defined by the RAR 4 backend (formats/rar/rar4_archive.cpp).
RarResult<std::unique_ptr<Archive>> open_rar4(VolumeFiles files, bool is_set, const OpenParams& params);

}  // namespace vellox::rar
