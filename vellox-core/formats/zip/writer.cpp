/*
 * Writes a ZIP archive one entry after another, collecting a Record per entry for the central
 * directory that finish() emits last. Output buffers every byte and counts positions from wherever
 * the file stood when it was constructed; every recorded offset uses that count. Entries arrive as
 * streams (start_file, writes into the returned sink, then finish_file, which patches the local
 * header), as bytes packed in advance by pack_file and written by add_packed, as raw copies from
 * another archive (copy_entry), or as folders (add_dir). Only one streamed entry may be open at a
 * time, and no entry is accepted after finish().
 */
#include "formats/zip/writer.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>

#include "text/charset.h"
#include "codecs/deflate.h"
#include "formats/zip/crypto.h"

namespace vellox::zip {

namespace {

constexpr uint16_t kMadeBy = (kHostUnix << 8) | 63;  // Unix, APPNOTE 6.3
constexpr uint16_t kVersionDefault = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kVersionAes = 51;
constexpr uint8_t kAesStrength256 = 3;
// 1 MiB: writes are buffered up to this size, and copy_range sends runs of at most a quarter of it
// through the buffer.
constexpr size_t kOutBuffer = size_t{1} << 20;

Error writer_error(std::string text) { return Error::io(IoError{0, std::move(text)}); }

// The extra field without the blocks of the given ids; a damaged tail is dropped too.
std::string extra_without(const std::string& extra, std::initializer_list<uint16_t> ids) {
  std::string out;
  size_t pos = 0;
  // Each block is a 2-byte id, a 2-byte length and that many bytes. Given a 20-byte ZIP64 block
  // followed by a 9-byte other block, dropping ZIP64 keeps only the 9 bytes; a block whose length
  // runs past the end stops the walk.
  while (pos + 4 <= extra.size()) {
    auto p = reinterpret_cast<const uint8_t*>(extra.data()) + pos;
    uint16_t id = get16(p), len = get16(p + 2);
    if (pos + 4 + len > extra.size()) break;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) out.append(extra, pos, 4 + len);
    pos += 4 + len;
  }
  return out;
}

}  // namespace

// One entry's central-directory facts, filled in as the entry is written; the offsets are relative
// to where Output started.
struct Writer::Record {
  std::string name;
  uint16_t flags = 0, method = 0, dos_time = 0, dos_date = 0;
  uint32_t crc = 0, external_attrs = 0;
  uint64_t compressed = 0, uncompressed = 0, offset = 0;
  bool aes = false;
  uint16_t actual_method = 0;
  // The local header carries a ZIP64 block and 0xFFFFFFFF sizes, and the central record then
  // states version 45.
  bool zip64_room = false;
  size_t extra_len = 0;  // of the local header
  // A copied entry keeps its versions and the extra fields other than ZIP64's.
  bool copied = false;
  uint16_t made_by = 0, version_needed = 0;
  std::string kept_extra;
  uint16_t internal_attrs = 0;
  std::string comment;
};

// The archive file behind a buffer, with the position every record needs.
class Writer::Output : public ByteWriter {
 public:
  // base_ turns the relative positions in pos_ into absolute file offsets for patch().
  explicit Output(FileWriter& file) : file_(file), base_(file.position()) { buf_.reserve(kOutBuffer); }
  Status write(const uint8_t* p, size_t n) override {
    // pos_ counts bytes as soon as they are accepted, buffered or not, so position() is where the
    // next entry starts.
    pos_ += n;
    if (buf_.size() + n > kOutBuffer) {
      VX_TRY(flush());
      // A write at least as large as the buffer goes straight to the file after the flush, with no
      // copy.
      if (n >= kOutBuffer) return file_.write(p, n);
    }
    buf_.insert(buf_.end(), p, p + n);
    return {};
  }
  Status write(const std::string& s) { return write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  Status flush() {
    if (buf_.empty()) return {};
    auto s = file_.write(buf_.data(), buf_.size());
    buf_.clear();
    return s;
  }
  // Rewrites bytes already written (the local header's CRC and sizes): in the buffer while they
  // are still there, which is the rule for small entries, in the file otherwise.
  Status patch(uint64_t offset, const std::string& bytes) {
    // buffered_from is the relative offset of the first byte still in the buffer; the patch stays
    // in memory only when its whole range lies inside.
    uint64_t buffered_from = pos_ - buf_.size();
    if (offset >= buffered_from && offset + bytes.size() <= pos_) {
      std::memcpy(buf_.data() + (offset - buffered_from), bytes.data(), bytes.size());
      return {};
    }
    // Flushing first puts the buffered bytes in the file, so write_at never overwrites data that a
    // later flush would write again.
    VX_TRY(flush());
    return file_.write_at(base_ + offset, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  uint64_t position() const { return pos_; }
  // Appends stored bytes of another archive: small runs through the buffer (one read and no copy
  // of their own), larger ones by the kernel straight into the file.
  Result<uint64_t> copy_range(const RandomAccessFile& source, uint64_t offset, uint64_t length,
                              const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    if (length <= kOutBuffer / 4) {
      if (buf_.size() + length > kOutBuffer) VX_TRY(flush());
      const size_t at = buf_.size();
      // The run is read straight into the buffer's tail, which saves a second copy.
      buf_.resize(at + static_cast<size_t>(length));
      auto got = source.read_at(offset, buf_.data() + at, static_cast<size_t>(length));
      // The buffer shrinks to what was actually read, so a failed or short read leaves no unread
      // bytes behind to be written out.
      buf_.resize(at + (got ? *got : 0));
      if (!got) return std::move(got).error();
      pos_ += *got;
      if (on_bytes && *got) on_bytes(*got);
      return uint64_t{*got};
    }
    VX_TRY(flush());
    auto copied = vellox::copy_range(source, offset, length, file_, cancel, on_bytes);
    // pos_ advances only by what the copy reports, so a failed copy leaves the position unchanged.
    if (copied) pos_ += *copied;
    return copied;
  }

 private:
  FileWriter& file_;
  uint64_t base_;
  uint64_t pos_ = 0;
  std::vector<uint8_t> buf_;
};

// What the caller writes an entry's content into: counts and checksums the plain bytes, then
// compresses, encrypts and counts what reaches the archive.
class Writer::EntrySink : public ByteWriter {
 public:
  // The chain is built back to front: writes pass through Deflate, then AES, then the counter,
  // then the output. CRC and plain size therefore cover the original bytes, while stored() counts
  // everything the counter passed on.
  EntrySink(ByteWriter& out, const FileOptions& o) : counter_(out) {
    ByteWriter* next = &counter_;
    if (o.password) {
      aes_ = std::make_unique<AesWriter>(counter_, kAesStrength256);
      next = aes_.get();
    }
    if (o.level > 0) {
      // Levels above 9 are clamped to 9; level 0 adds no compressor and leaves the entry stored.
      deflate_ = std::make_unique<codecs::DeflateWriter>(*next, o.level > 9 ? 9 : o.level, o.size_hint);
      next = deflate_.get();
    }
    next_ = next;
  }
  // Gives the AES writer the password; callers run this before any content is written.
  Status open(const FileOptions& o) { return aes_ ? aes_->open(*o.password) : Status{}; }
  Status write(const uint8_t* p, size_t n) override {
    if (n == 0) return {};
    // Keeps a running CRC-32 over the plain bytes only; an empty write is skipped above and leaves
    // it untouched.
    crc_ = crc32_gzip_refl(crc_, p, n);
    plain_ += n;
    return next_->write(p, n);
  }
  Status finish() {
    // Deflate finishes first so that its last compressed bytes still pass through AES before AES
    // finishes.
    if (deflate_) VX_TRY(deflate_->finish());
    if (aes_) VX_TRY(aes_->finish());
    return {};
  }
  uint32_t crc() const { return crc_; }
  uint64_t plain() const { return plain_; }
  uint64_t stored() const { return counter_.count; }

 private:
  struct Counter : ByteWriter {
    explicit Counter(ByteWriter& o) : out(o) {}
    Status write(const uint8_t* p, size_t n) override {
      count += n;
      return out.write(p, n);
    }
    ByteWriter& out;
    uint64_t count = 0;
  } counter_;
  std::unique_ptr<AesWriter> aes_;
  std::unique_ptr<codecs::DeflateWriter> deflate_;
  ByteWriter* next_ = nullptr;
  uint32_t crc_ = 0;
  uint64_t plain_ = 0;
};

Writer::Writer(FileWriter& out) : out_(std::make_unique<Output>(out)) {}
Writer::~Writer() = default;

// Pure ASCII gets no UTF-8 flag because it reads the same in every code page; bytes of 0x80 or
// above set the flag only when they form valid UTF-8.
bool Writer::wants_utf8_flag(const std::string& name) {
  bool high = false;
  for (unsigned char c : name) high |= c >= 0x80;
  return high && is_valid_utf8(name);
}

// The ZIP64 block is always placed first in the extra field, which is what finish_file relies on
// to find its sizes at a fixed distance after the name.
Status Writer::write_local_header(Record& r, bool zip64_room) {
  std::string extra;
  if (zip64_room) {
    put16(extra, kExtraZip64);
    put16(extra, 16);
    put64(extra, r.uncompressed);
    put64(extra, r.compressed);
  }
  if (r.aes) {
    put16(extra, kExtraAes);
    put16(extra, 7);
    // The AES block holds 7 bytes: vendor version 2, the "AE" vendor id, the key strength and the
    // compression method under the encryption.
    put16(extra, 2);  // AE-2: no CRC-32 recorded
    extra += "AE";
    extra.push_back(static_cast<char>(kAesStrength256));
    put16(extra, r.actual_method);
  }
  r.zip64_room = zip64_room;
  r.extra_len = extra.size();
  std::string h;
  h.reserve(kLocalHeaderLen + r.name.size() + extra.size());
  put32(h, kLocalHeaderSig);
  put16(h, r.aes ? kVersionAes : zip64_room ? kVersionZip64 : kVersionDefault);
  put16(h, r.flags);
  put16(h, r.method);
  put16(h, r.dos_time);
  put16(h, r.dos_date);
  // A streamed entry has no CRC-32 and sizes yet: finish_file() patches them in.
  put32(h, r.crc);
  // With ZIP64 room, both 32-bit sizes are 0xFFFFFFFF and the real values go into the ZIP64 block.
  put32(h, zip64_room ? kMax32 : static_cast<uint32_t>(r.compressed));
  put32(h, zip64_room ? kMax32 : static_cast<uint32_t>(r.uncompressed));
  put16(h, static_cast<uint16_t>(r.name.size()));
  put16(h, static_cast<uint16_t>(extra.size()));
  h += r.name;
  h += extra;
  return out_->write(h);
}

Status Writer::add_dir(const std::string& name, uint16_t dos_time, uint16_t dos_date, uint32_t mode) {
  if (finished_ || open_entry_) return writer_error("writer is not ready for an entry");
  if (name.size() > kMax16) return writer_error("entry name too long");
  Record r;
  r.name = name;
  r.flags = wants_utf8_flag(name) ? kFlagUtf8 : 0;
  r.dos_time = dos_time;
  r.dos_date = dos_date;
  // Folders keep a CRC-32 and sizes of zero and the method left at 0 (stored).
  r.external_attrs = (mode << 16) | 0x10;  // the MS-DOS folder bit too, for readers that look only there
  r.offset = out_->position();
  VX_TRY(write_local_header(r, false));
  records_.push_back(std::move(r));
  return {};
}

// Encrypted files are recorded as method 99, with the real method (8 or 0) kept in actual_method
// for the AES block.
Result<Writer::Record> Writer::file_record(const FileOptions& o) {
  if (o.name.size() > kMax16) return writer_error("entry name too long");
  Record r;
  r.name = o.name;
  r.flags = wants_utf8_flag(o.name) ? kFlagUtf8 : 0;
  r.actual_method = o.level > 0 ? method::deflated : method::stored;
  r.aes = o.password.has_value();
  r.method = r.aes ? method::aes : r.actual_method;
  if (r.aes) r.flags |= kFlagEncrypted;
  r.dos_time = o.dos_time;
  r.dos_date = o.dos_date;
  r.external_attrs = o.mode << 16;
  return r;
}

Result<ByteWriter*> Writer::start_file(const FileOptions& o) {
  if (finished_ || open_entry_) return writer_error("writer is not ready for an entry");
  auto r = file_record(o);
  if (!r) return std::move(r).error();
  r->offset = out_->position();
  // ZIP64 room is decided from the size hint alone, before any content is known; CRC and sizes are
  // still zero here and finish_file patches them.
  VX_TRY(write_local_header(*r, o.size_hint >= kZip64Hint));
  // The record is pushed before the sink is created, so that finish_file can rely on
  // records_.back().
  records_.push_back(std::move(r).value());
  open_entry_ = std::make_unique<EntrySink>(*out_, o);
  VX_TRY(open_entry_->open(o));
  return static_cast<ByteWriter*>(open_entry_.get());
}

// Runs the same sink chain as start_file but into memory, so add_packed can write a header with
// the final CRC and sizes and needs no patch.
Result<PackedFile> pack_file(const FileOptions& o, const std::function<Status(ByteWriter&)>& fill) {
  if (o.name.size() > kMax16) return writer_error("entry name too long");
  struct Memory : ByteWriter {
    explicit Memory(std::vector<uint8_t>& v) : data(v) {}
    Status write(const uint8_t* p, size_t n) override {
      data.insert(data.end(), p, p + n);
      return {};
    }
    std::vector<uint8_t>& data;
  };
  PackedFile packed;
  packed.options = o;
  // The reserve holds a stored copy plus about 1.6%: a 64 MiB hint reserves 65 MiB plus 1 KiB.
  packed.data.reserve(o.size_hint + o.size_hint / 64 + 1024);  // room for a stored copy: one allocation
  Memory memory(packed.data);
  Writer::EntrySink sink(memory, o);
  VX_TRY(sink.open(o));
  VX_TRY(fill(sink));
  VX_TRY(sink.finish());
  // AES entries record a CRC-32 of zero, matching the AE-2 block that the writer emits.
  packed.crc = o.password ? 0 : sink.crc();
  packed.plain = sink.plain();
  return packed;
}

Status Writer::add_packed(const PackedFile& p) {
  if (finished_ || open_entry_) return writer_error("writer is not ready for an entry");
  auto r = file_record(p.options);
  if (!r) return std::move(r).error();
  r->offset = out_->position();
  r->crc = p.crc;
  r->uncompressed = p.plain;
  r->compressed = p.data.size();
  // ZIP64 room follows the size hint, as for streamed entries, even though the final sizes are
  // already known here.
  bool room = p.options.size_hint >= kZip64Hint;
  if ((r->uncompressed >= kMax32 || r->compressed >= kMax32) && !room)
    return writer_error("file grew past 4 GiB while it was added; ZIP64 room was not reserved");
  VX_TRY(write_local_header(*r, room));
  VX_TRY(out_->write(p.data.data(), p.data.size()));
  records_.push_back(std::move(r).value());
  return {};
}

Status Writer::finish_file() {
  if (!open_entry_) return writer_error("no entry is open");
  // The sink is moved out first, so the entry counts as closed even if finishing or patching
  // fails.
  auto sink = std::move(open_entry_);
  VX_TRY(sink->finish());
  Record& r = records_.back();
  r.crc = r.aes ? 0 : sink->crc();
  r.uncompressed = sink->plain();
  r.compressed = sink->stored();
  bool big = r.uncompressed >= kMax32 || r.compressed >= kMax32;
  if (big && !r.zip64_room) return writer_error("file grew past 4 GiB while it was added; ZIP64 room was not reserved");
  std::string fields;
  put32(fields, r.crc);
  put32(fields, r.zip64_room ? kMax32 : static_cast<uint32_t>(r.compressed));
  put32(fields, r.zip64_room ? kMax32 : static_cast<uint32_t>(r.uncompressed));
  // CRC, compressed and uncompressed size sit 14 bytes into the local header, after signature (4),
  // version, flags, method, time and date (2 each).
  VX_TRY(out_->patch(r.offset + 14, fields));
  if (r.zip64_room) {
    std::string sizes;
    put64(sizes, r.uncompressed);
    put64(sizes, r.compressed);
    // The ZIP64 values start after the 30 fixed bytes, the name and the block's own 4-byte id and
    // length; for a 10-byte name that is relative offset 44.
    VX_TRY(out_->patch(r.offset + kLocalHeaderLen + r.name.size() + 4, sizes));
  }
  return {};
}

Status Writer::copy_entry(const FileHeader& f, const std::string& name, const std::string& local_extra,
                          const RandomAccessFile& source, uint64_t offset, uint64_t length, const CancelFlag& cancel,
                          const std::function<void(uint64_t)>& on_bytes) {
  if (finished_ || open_entry_) return writer_error("writer is not ready for an entry");
  if (name.size() > kMax16) return writer_error("entry name too long");
  Record r;
  r.copied = true;
  r.name = name;
  r.flags = f.flags;
  // A renamed entry has its UTF-8 flag recomputed for the new name; an unchanged name keeps the
  // flags exactly as they were.
  if (name != f.name) {
    r.flags = static_cast<uint16_t>((r.flags & ~kFlagUtf8) | (wants_utf8_flag(name) ? kFlagUtf8 : 0));
  }
  r.method = f.method;
  r.dos_time = f.dos_time;
  r.dos_date = f.dos_date;
  r.crc = f.crc32;
  r.compressed = f.compressed_size;
  r.uncompressed = f.uncompressed_size;
  r.external_attrs = f.external_attrs;
  r.internal_attrs = f.internal_attrs;
  r.comment = f.comment;
  r.made_by = f.creator_version;
  r.version_needed = f.reader_version;
  // A stored Unicode path would override the new name in readers that honour it.
  bool renamed = name != f.name;
  // Old ZIP64 blocks are always dropped because fresh ones are built from the final values, and
  // for the central record that includes the new offset.
  r.kept_extra = renamed ? extra_without(f.extra, {kExtraZip64, kExtraUnicodePath}) : extra_without(f.extra, {kExtraZip64});
  r.offset = out_->position();

  // A copy gets ZIP64 in its local header only when a size needs it, unlike start_file, which
  // decides from a hint.
  bool big = r.uncompressed >= kMax32 || r.compressed >= kMax32;
  std::string extra;
  if (big) {
    put16(extra, kExtraZip64);
    put16(extra, 16);
    put64(extra, r.uncompressed);
    put64(extra, r.compressed);
  }
  extra += renamed ? extra_without(local_extra, {kExtraZip64, kExtraUnicodePath}) : extra_without(local_extra, {kExtraZip64});
  if (extra.size() > kMax16) return writer_error("extra field too long");
  std::string h;
  put32(h, kLocalHeaderSig);
  // ZIP64 raises the version needed to at least 45, and a higher recorded version is kept.
  put16(h, big ? std::max(r.version_needed, kVersionZip64) : r.version_needed);
  put16(h, r.flags);
  put16(h, r.method);
  put16(h, r.dos_time);
  put16(h, r.dos_date);
  put32(h, r.crc);
  put32(h, big ? kMax32 : static_cast<uint32_t>(r.compressed));
  put32(h, big ? kMax32 : static_cast<uint32_t>(r.uncompressed));
  put16(h, static_cast<uint16_t>(name.size()));
  put16(h, static_cast<uint16_t>(extra.size()));
  h += name;
  h += extra;
  VX_TRY(out_->write(h));

  auto copied = out_->copy_range(source, offset, length, cancel, on_bytes);
  if (!copied) return std::move(copied).error();
  // The number of bytes copied must equal the recorded compressed size, otherwise the header just
  // written would describe data that is not there.
  if (*copied != r.compressed) return Error::corrupt("数据提前结束");
  // The sizes are in the local header already; the descriptor the flag promises follows too.
  if (r.flags & kFlagDataDescriptor) {
    std::string d;
    put32(d, kDataDescriptorSig);
    put32(d, r.crc);
    // The descriptor uses 8-byte sizes exactly when the local header used ZIP64.
    if (big) {
      put64(d, r.compressed);
      put64(d, r.uncompressed);
    } else {
      put32(d, static_cast<uint32_t>(r.compressed));
      put32(d, static_cast<uint32_t>(r.uncompressed));
    }
    VX_TRY(out_->write(d));
  }
  // Marks ZIP64 use so that the central record raises the version to 45 as well.
  r.zip64_room = big;
  records_.push_back(std::move(r));
  return {};
}

std::string Writer::central_record(const Record& r) const {
  // Only the fields that overflow go into the ZIP64 block, in the order uncompressed, compressed,
  // offset: an entry at 5 GiB with small sizes gets an 8-byte block holding just the offset.
  bool z_usize = r.uncompressed >= kMax32, z_csize = r.compressed >= kMax32, z_offset = r.offset >= kMax32;
  std::string extra;
  if (z_usize || z_csize || z_offset) {
    put16(extra, kExtraZip64);
    put16(extra, static_cast<uint16_t>(8 * (z_usize + z_csize + z_offset)));
    if (z_usize) put64(extra, r.uncompressed);
    if (z_csize) put64(extra, r.compressed);
    if (z_offset) put64(extra, r.offset);
  }
  // Room reserved in the local header counts as ZIP64 even when the final values are small.
  bool zip64 = r.zip64_room || !extra.empty();
  if (r.copied) {
    extra += r.kept_extra;
  } else if (r.aes) {
    put16(extra, kExtraAes);
    put16(extra, 7);
    put16(extra, 2);
    extra += "AE";
    extra.push_back(static_cast<char>(kAesStrength256));
    put16(extra, r.actual_method);
  }
  // Version needed: a copy keeps its own (at least 45 with ZIP64), AES entries 51, other ZIP64
  // entries 45, everything else 20.
  uint16_t version = r.copied ? (zip64 ? std::max(r.version_needed, kVersionZip64) : r.version_needed)
                     : r.aes  ? kVersionAes
                     : zip64  ? kVersionZip64
                              : kVersionDefault;
  std::string h;
  h.reserve(kCentralHeaderLen + r.name.size() + extra.size());
  put32(h, kCentralHeaderSig);
  put16(h, r.copied ? r.made_by : kMadeBy);
  put16(h, version);
  put16(h, r.flags);
  put16(h, r.method);
  put16(h, r.dos_time);
  put16(h, r.dos_date);
  put32(h, r.crc);
  put32(h, z_csize ? kMax32 : static_cast<uint32_t>(r.compressed));
  put32(h, z_usize ? kMax32 : static_cast<uint32_t>(r.uncompressed));
  put16(h, static_cast<uint16_t>(r.name.size()));
  put16(h, static_cast<uint16_t>(extra.size()));
  // Entry comments longer than 65535 bytes are cut to that length, both here and where their bytes
  // are appended.
  put16(h, static_cast<uint16_t>(std::min<size_t>(r.comment.size(), kMax16)));
  put16(h, 0);  // disk
  put16(h, r.internal_attrs);
  put32(h, r.external_attrs);
  put32(h, z_offset ? kMax32 : static_cast<uint32_t>(r.offset));
  h += r.name;
  h += extra;
  h.append(r.comment, 0, std::min<size_t>(r.comment.size(), kMax16));
  return h;
}

Status Writer::finish() {
  // An entry still open is finished first, and a repeated call returns at once.
  if (open_entry_) VX_TRY(finish_file());
  if (finished_) return {};
  finished_ = true;
  uint64_t cd_start = out_->position();
  for (const Record& r : records_) VX_TRY(out_->write(central_record(r)));
  uint64_t cd_end = out_->position();
  uint64_t cd_size = cd_end - cd_start;
  uint64_t count = records_.size();
  // The ZIP64 records are written when the entry count reaches 0xFFFF or the directory's size or
  // start reaches 0xFFFFFFFF.
  bool zip64 = count >= kMax16 || cd_size >= kMax32 || cd_start >= kMax32;
  if (zip64) {
    std::string rec;
    put32(rec, kEnd64Sig);
    // The stated record size excludes the 12 bytes of the signature and the size field itself, so
    // it is 44.
    put64(rec, kEnd64Len - 12);
    put16(rec, kMadeBy);
    put16(rec, kVersionZip64);
    put32(rec, 0);
    put32(rec, 0);
    put64(rec, count);
    put64(rec, count);
    put64(rec, cd_size);
    put64(rec, cd_start);
    put32(rec, kEnd64LocatorSig);
    put32(rec, 0);
    // The locator points at the ZIP64 end record, which starts exactly where the directory ends;
    // the final 1 is the total number of disks.
    put64(rec, cd_end);
    put32(rec, 1);
    VX_TRY(out_->write(rec));
  }
  std::string end;
  put32(end, kEndSig);
  put16(end, 0);
  put16(end, 0);
  // The 16-bit counts saturate at 0xFFFF, and the ZIP64 record then carries the real count.
  uint16_t count16 = count >= kMax16 ? kMax16 : static_cast<uint16_t>(count);
  put16(end, count16);
  put16(end, count16);
  put32(end, cd_size >= kMax32 ? kMax32 : static_cast<uint32_t>(cd_size));
  put32(end, cd_start >= kMax32 ? kMax32 : static_cast<uint32_t>(cd_start));
  put16(end, static_cast<uint16_t>(comment_.size()));
  end += comment_;
  VX_TRY(out_->write(end));
  // The last flush sends the buffered end of the archive to the file.
  return out_->flush();
}

}  // namespace vellox::zip
