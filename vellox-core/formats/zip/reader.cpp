#include "formats/zip/reader.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "text/charset.h"
#include "formats/zip/crypto.h"
#include "formats/zip/errors.h"
#include "formats/zip/register.h"

namespace vellox::zip {

namespace {

constexpr size_t kMaxCommentLen = 65535;
constexpr size_t kWindowLen = 16384;

// Reads exactly n bytes at offset; a short file is a damaged archive, not an I/O failure.
Status read_at(const RandomAccessFile& file, uint64_t offset, uint8_t* buf, size_t n, const char* what) {
  if (offset > file.size() || n > file.size() - offset) return invalid_archive(std::string(what) + "超出文件末尾");
  auto got = file.read_at(offset, buf, n);
  if (!got) return std::move(got).error();
  if (*got != n) return invalid_archive(std::string(what) + "超出文件末尾");
  return {};
}

bool central_signature_at(const RandomAccessFile& file, uint64_t pos) {
  uint8_t sig[4];
  return read_at(file, pos, sig, 4, "中央目录").ok() && get32(sig) == kCentralHeaderSig;
}

// Where the directory an end record describes really lies. A ZIP64 end record, when one is
// announced by its locator, gives the numbers and marks where the directory ends.
Result<DirectoryPlace> place_directory(const RandomAccessFile& file, uint64_t end_pos) {
  uint8_t end[kEndLen];
  VX_TRY(read_at(file, end_pos, end, kEndLen, "中央目录结尾记录"));
  DirectoryPlace d;
  d.count = get16(end + 10);
  uint64_t cd_size = get32(end + 12);
  uint64_t cd_offset = get32(end + 16);
  uint64_t last_disk = get16(end + 4), cd_disk = get16(end + 6);
  d.end = end_pos;
  // A comment cut short by the end of the file keeps what is there.
  const uint64_t comment_at = end_pos + kEndLen;
  d.comment.resize(static_cast<size_t>(std::min<uint64_t>(get16(end + 20), file.size() - std::min(file.size(), comment_at))));
  if (!d.comment.empty())
    VX_TRY(read_at(file, comment_at, reinterpret_cast<uint8_t*>(d.comment.data()), d.comment.size(), "压缩包注释"));
  // A spanned set read as its parts joined: the end record lies on the last part. A single file
  // whose end record names another disk is read as before, as one part.
  const std::vector<uint64_t> parts = file.part_starts();
  auto spanned = [&] { return parts.size() > 1 && last_disk > 0; };
  auto on_disk = [&](uint64_t disk, uint64_t offset) -> Result<uint64_t> {
    if (disk >= parts.size()) return invalid_archive("缺少分卷：记录指向第 " + std::to_string(disk + 1) + " 卷");
    if (offset > file.size() - parts[disk]) return invalid_archive("记录的位置超出分卷末尾");
    return parts[disk] + offset;
  };

  bool marked = d.count == kMax16 || cd_size == kMax32 || cd_offset == kMax32;
  uint8_t loc[kEnd64LocatorLen];
  if (end_pos >= kEnd64LocatorLen && read_at(file, end_pos - kEnd64LocatorLen, loc, sizeof loc, "ZIP64 定位记录").ok() &&
      get32(loc) == kEnd64LocatorSig) {
    uint8_t rec[kEnd64Len];
    uint64_t rec_pos = get64(loc + 8);
    if (spanned()) {
      auto at = on_disk(get32(loc + 4), rec_pos);
      if (!at) return std::move(at).error();
      rec_pos = *at;
    }
    // The locator's offset is relative to the archive's start; behind a stub, the record sits
    // right before the locator instead.
    bool found = read_at(file, rec_pos, rec, sizeof rec, "ZIP64 中央目录结尾记录").ok() && get32(rec) == kEnd64Sig;
    if (!found && end_pos >= kEnd64LocatorLen + kEnd64Len) {
      rec_pos = end_pos - kEnd64LocatorLen - kEnd64Len;
      found = read_at(file, rec_pos, rec, sizeof rec, "ZIP64 中央目录结尾记录").ok() && get32(rec) == kEnd64Sig;
    }
    if (!found && marked) return invalid_archive("找不到 ZIP64 中央目录结尾记录");
    if (found) {
      d.count = get64(rec + 32);
      cd_size = get64(rec + 40);
      cd_offset = get64(rec + 48);
      last_disk = get32(rec + 16);
      cd_disk = get32(rec + 20);
      d.end = rec_pos;
    }
  }

  if (spanned()) {
    if (last_disk + 1 != parts.size())
      return invalid_archive("分卷数目不符：应有 " + std::to_string(last_disk + 1) + " 卷，找到 " +
                             std::to_string(parts.size()) + " 卷");
    auto start = on_disk(cd_disk, cd_offset);
    if (!start) return std::move(start).error();
    if (*start > d.end) return invalid_archive("中央目录的位置在压缩包之外");
    d.start = *start;
    d.disk_starts = parts;
    if (d.count > (d.end - d.start) / kCentralHeaderLen)
      return invalid_archive("条目数超过中央目录所能容纳的数量");
    return d;
  }

  if (cd_size > d.end) return invalid_archive("中央目录大于压缩包本身");
  d.start = d.end - cd_size;
  // Data before the first entry (a self-extracting stub) shifts every recorded offset.
  d.base = static_cast<int64_t>(d.start) - static_cast<int64_t>(cd_offset);
  // Some writers record a wrong base or a wrong size; trust the recorded offset when a directory
  // is really there and the computed place holds none.
  bool recorded_holds = cd_offset < d.end && central_signature_at(file, cd_offset);
  if (recorded_holds && (d.base > 0 || !central_signature_at(file, d.start))) {
    d.base = 0;
    d.start = cd_offset;
  }
  if (d.count > (d.end - d.start) / kCentralHeaderLen)
    return invalid_archive("条目数超过中央目录所能容纳的数量");
  return d;
}

// Whether the end record's directory is really where the record says: a first directory record,
// or nothing at all for an empty archive.
bool directory_holds(const RandomAccessFile& file, const DirectoryPlace& d) {
  if (d.count == 0 && d.start == d.end) return true;
  return central_signature_at(file, d.start);
}

// Finds the end-of-central-directory record among the candidates in the last 64 KiB (behind a
// comment of up to 64 KiB). The real record is the one whose comment holds every candidate
// nearer the end, and whose directory is where it says; of those, the farthest from the end, so
// an end record written inside the comment is never taken for it. An end record inside stored
// data (another archive stored whole) lies before the real one and holds it in no comment, so
// it is never taken either. When no candidate checks out, the nearest one whose comment fits
// is read, and its faults are reported as they are met.
Result<DirectoryPlace> find_directory(const RandomAccessFile& file) {
  uint64_t size = file.size();
  if (size < kEndLen) return invalid_archive("找不到中央目录结尾记录");
  size_t tail_len = static_cast<size_t>(std::min<uint64_t>(size, kEndLen + kMaxCommentLen));
  std::vector<uint8_t> tail(tail_len);
  VX_TRY(read_at(file, size - tail_len, tail.data(), tail_len, "中央目录结尾记录"));
  std::optional<size_t> nearest, fallback;
  std::optional<DirectoryPlace> chosen;
  for (size_t i = tail_len - kEndLen + 1; i-- > 0;) {
    if (get32(&tail[i]) != kEndSig) continue;
    size_t comment_end = i + kEndLen + get16(&tail[i + 20]);
    if (!fallback && comment_end <= tail_len) fallback = i;
    bool holds_nearer = !nearest || *nearest < comment_end;
    if (!nearest) nearest = i;
    if (!holds_nearer) continue;
    auto place = place_directory(file, size - tail_len + i);
    if (place && directory_holds(file, *place)) chosen = *place;
  }
  if (chosen) return *chosen;
  if (fallback) return place_directory(file, size - tail_len + *fallback);
  return invalid_archive("找不到中央目录结尾记录");
}

// Takes the Info-ZIP Unicode Path field's UTF-8 name when it was made for the stored name: a
// field whose CRC-32 does not match belongs to a name some later tool changed.
void take_unicode_path(FileHeader& f, const uint8_t* p, size_t len) {
  if (len < 5 || p[0] != 1) return;
  if (get32(p + 1) != crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(f.name.data()), f.name.size())) return;
  std::string name(reinterpret_cast<const char*>(p + 5), len - 5);
  if (name.empty() || !is_valid_utf8(name)) return;
  f.name = std::move(name);
  f.flags |= kFlagUtf8;
}

// Parses the extra fields a reader needs: ZIP64 sizes and offset, the WinZip AES record and the
// Info-ZIP Unicode Path.
Status parse_extra(FileHeader& f, bool need_usize, bool need_csize, bool need_offset, bool need_disk) {
  const auto* p = reinterpret_cast<const uint8_t*>(f.extra.data());
  size_t left = f.extra.size();
  bool found_aes = false;
  while (left >= 4) {
    uint16_t tag = get16(p), len = get16(p + 2);
    p += 4;
    left -= 4;
    if (len > left) break;  // a damaged trailing field: ignore it as other readers do
    if (tag == kExtraZip64) {
      const uint8_t* q = p;
      size_t have = len;
      auto take = [&](uint64_t& field) {
        if (have < 8) return false;
        field = get64(q);
        q += 8;
        have -= 8;
        return true;
      };
      if (need_usize) need_usize = !take(f.uncompressed_size);
      if (need_csize) need_csize = !take(f.compressed_size);
      if (need_offset) need_offset = !take(f.header_offset);
      if (need_disk && have >= 4) {
        f.disk = get32(q);
        need_disk = false;
      }
    } else if (tag == kExtraAes && len >= 7) {
      f.aes_version = get16(p);
      f.aes_strength = p[4];
      f.actual_method = get16(p + 5);
      found_aes = true;
    } else if (tag == kExtraUnicodePath) {
      take_unicode_path(f, p, len);
    }
    p += len;
    left -= len;
  }
  if (need_usize || need_csize || need_offset || need_disk) return invalid_archive("ZIP64 扩展字段缺失或过短");
  if (f.method == method::aes && !found_aes) return invalid_archive("AES 加密条目缺少其扩展字段");
  return {};
}

// The stream an engine reads: counts and checks the uncompressed bytes, and owns the whole chain
// (file section, decryption, decompression) below it.
class EntryReader : public ByteReader {
 public:
  EntryReader(const RandomAccessFile& file, const FileHeader& f, DataSpan span, std::string name)
      : payload_(std::make_unique<SectionReader>(file, span.offset, span.length)),
        name_(std::move(name)),
        expected_size_(f.uncompressed_size),
        expected_crc_(f.crc32),
        check_crc_(f.has_crc()),
        encrypted_(f.encrypted()) {}

  Status open(const FileHeader& f, const std::optional<std::string>& password) {
    if (f.encrypted()) {
      uint64_t len = f.compressed_size;
      if (f.is_aes()) {
        if (f.aes_strength < 1 || f.aes_strength > 3)
          return unsupported("AES 密钥强度 " + std::to_string(f.aes_strength));
        uint64_t overhead = aes_salt_len(f.aes_strength) + kAesVerifierLen + kAesMacLen;
        if (len < overhead) return invalid_archive("加密条目短于其加密头");
        auto aes = std::make_unique<AesReader>(std::move(payload_), f.aes_strength, len - overhead);
        aes_ = aes.get();
        payload_ = std::move(aes);
        VX_TRY(aes_->open(*password));
      } else {
        auto pkware = std::make_unique<PkwareReader>(std::move(payload_), *password);
        // With a data descriptor the CRC was unknown when the header was made; the time stands in.
        uint8_t check = (f.flags & kFlagDataDescriptor) ? static_cast<uint8_t>(f.dos_time >> 8)
                                                        : static_cast<uint8_t>(f.crc32 >> 24);
        VX_TRY(pkware->open(check));
        payload_ = std::move(pkware);
      }
    }
    method_ = f.is_aes() ? f.actual_method : f.method;
    flags_ = f.flags;
    return {};
  }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (done_) return size_t{0};
    // The decoder and its buffers come with the first read: an engine that opens entries on one
    // thread and reads them on others allocates them where they are used, and only while used.
    if (!top_) {
      top_ = method_ == method::stored ? std::move(payload_)
                                       : decompressor(method_)(std::move(payload_), expected_size_, flags_);
    }
    auto got = top_->read(buf, n);
    if (!got) return data_failure(std::move(got).error(), "数据损坏");
    if (*got == 0) {
      VX_TRY(finish());
      return size_t{0};
    }
    produced_ += *got;
    // A stream that keeps going past the recorded size is damaged (or a bomb): stop it here.
    if (produced_ > expected_size_) return damaged("数据长于记录的大小");
    if (check_crc_) crc_ = crc32_gzip_refl(crc_, buf, *got);
    return got;
  }

 private:
  // The file failing to read stays an I/O error, and a limit or cancellation keeps its kind.
  // Anything else that goes wrong with the data is damage, or under a password most likely the
  // wrong password: the check byte lets one wrong password in 256 through (ZipCrypto), the
  // verifier one in 65,536 (AES), and those then fail here.
  Error data_failure(Error e, const char* what) const {
    if (e.kind() == Error::Kind::limit || e.kind() == Error::Kind::cancelled) return e;
    if (e.kind() == Error::Kind::io && e.io_code() != 0) return e;
    return damaged(what);
  }
  Error damaged(const char* what) const {
    if (encrypted_) return Error::wrong_password();
    return Error::corrupt(std::string(what) + "：" + name_);
  }

  Status finish() {
    done_ = true;
    if (produced_ != expected_size_) return damaged("数据短于记录的大小");
    if (check_crc_ && crc_ != expected_crc_) return damaged("CRC 校验失败");
    if (aes_) {
      if (auto s = aes_->finish(); !s) return data_failure(std::move(s).error(), "认证码不符");
    }
    return {};
  }

  std::unique_ptr<ByteReader> payload_;  // the stored bytes, decrypted; the decoder takes it over
  std::string name_;  // for messages
  std::unique_ptr<ByteReader> top_;
  AesReader* aes_ = nullptr;  // inside the chain top_ owns, for its closing check
  uint16_t method_ = method::stored;
  uint16_t flags_ = 0;
  uint64_t expected_size_;
  uint32_t expected_crc_;
  bool check_crc_;
  bool encrypted_;
  bool done_ = false;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
};

// The directory's bytes, read forward in chunks so a large directory is never held whole.
class DirectoryInput {
 public:
  DirectoryInput(const RandomAccessFile& file, uint64_t end) : file_(file), end_(end) {}

  // Points `p` at the n bytes at `pos` (which lie before the directory's end).
  Status fetch(uint64_t pos, size_t n, const uint8_t*& p) {
    if (pos < at_ || pos + n > at_ + buf_.size()) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(n, kDirectoryChunk), end_ - pos));
      buf_.resize(want);
      VX_TRY(read_at(file_, pos, buf_.data(), want, "中央目录"));
      at_ = pos;
    }
    p = buf_.data() + (pos - at_);
    return {};
  }
  bool at(uint64_t pos, size_t n, const uint8_t*& p) { return fetch(pos, n, p).ok(); }

 private:
  static constexpr size_t kDirectoryChunk = 65536;
  const RandomAccessFile& file_;
  uint64_t end_;
  std::vector<uint8_t> buf_;
  uint64_t at_ = 0;
};

}  // namespace

Result<Reader> Reader::open(const RandomAccessFile& file) {
  auto place = find_directory(file);
  if (!place) return std::move(place).error();
  Reader reader(file);
  VX_TRY(reader.read_directory(*place));
  reader.comment_ = std::move(place->comment);
  return reader;
}

Status Reader::read_directory(const DirectoryPlace& d) {
  // The directory is read by what is really there: record after record from its start, on past
  // the announced count while further records follow, so an end record that counts too few
  // drops no entry. One that counts more than there are is damage.
  DirectoryInput in(*file_, d.end);
  files_.reserve(static_cast<size_t>(d.count));
  uint64_t pos = d.start;
  for (;;) {
    if (files_.size() >= d.count) {
      const uint8_t* sig = nullptr;
      if (d.end - pos < kCentralHeaderLen || !in.at(pos, 4, sig) || get32(sig) != kCentralHeaderSig) break;
    }
    const uint8_t* p = nullptr;
    if (d.end - pos < kCentralHeaderLen) return invalid_archive("中央目录在一条记录中途结束");
    VX_TRY(in.fetch(pos, kCentralHeaderLen, p));
    if (get32(p) != kCentralHeaderSig) return invalid_archive("中央目录记录的签名错误");
    FileHeader f;
    f.creator_version = get16(p + 4);
    f.reader_version = get16(p + 6);
    f.flags = get16(p + 8);
    f.method = get16(p + 10);
    f.dos_time = get16(p + 12);
    f.dos_date = get16(p + 14);
    f.crc32 = get32(p + 16);
    f.compressed_size = get32(p + 20);
    f.uncompressed_size = get32(p + 24);
    size_t name_len = get16(p + 28), extra_len = get16(p + 30), comment_len = get16(p + 32);
    f.external_attrs = get32(p + 38);
    f.header_offset = get32(p + 42);
    f.disk = get16(p + 34);
    size_t rec_len = kCentralHeaderLen + name_len + extra_len + comment_len;
    if (rec_len > d.end - pos) return invalid_archive("文件名或扩展字段超出其记录");
    VX_TRY(in.fetch(pos, rec_len, p));
    f.name.assign(reinterpret_cast<const char*>(p + kCentralHeaderLen), name_len);
    f.extra.assign(reinterpret_cast<const char*>(p + kCentralHeaderLen + name_len), extra_len);
    f.comment.assign(reinterpret_cast<const char*>(p + kCentralHeaderLen + name_len + extra_len), comment_len);
    f.internal_attrs = get16(p + 36);
    f.actual_method = f.method;
    const bool spanned = !d.disk_starts.empty();
    VX_TRY(parse_extra(f, f.uncompressed_size == kMax32, f.compressed_size == kMax32, f.header_offset == kMax32,
                       spanned && f.disk == kMax16));
    if (spanned) {
      if (f.disk >= d.disk_starts.size())
        return invalid_archive("缺少分卷：记录指向第 " + std::to_string(uint64_t{f.disk} + 1) + " 卷");
      if (f.header_offset > d.start - std::min(d.start, d.disk_starts[f.disk]))
        return invalid_archive("本地文件头的位置在压缩包之外");
      f.header_offset += d.disk_starts[f.disk];
    }
    int64_t offset = static_cast<int64_t>(f.header_offset) + d.base;
    if (f.header_offset > static_cast<uint64_t>(INT64_MAX) || offset < 0 || static_cast<uint64_t>(offset) >= d.start)
      return invalid_archive("本地文件头的位置在压缩包之外");
    f.header_offset = static_cast<uint64_t>(offset);
    files_.push_back(std::move(f));
    pos += rec_len;
  }

  // Each entry's data must end before the next local header begins: entries that share or
  // overlap their data are the classic "zip bomb" and are refused when opened.
  data_limit_.assign(files_.size(), d.start);
  std::vector<uint32_t> order(files_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return files_[a].header_offset < files_[b].header_offset; });
  for (size_t k = 0; k + 1 < order.size(); ++k) data_limit_[order[k]] = files_[order[k + 1]].header_offset;
  return {};
}

Status Reader::read_local_header(uint64_t offset, uint8_t out[kLocalHeaderLen]) const {
  if (window_.empty() || offset < window_offset_ || offset + kLocalHeaderLen > window_offset_ + window_.size()) {
    if (offset >= file_->size()) return invalid_archive("本地文件头超出文件末尾");
    size_t want = static_cast<size_t>(std::min<uint64_t>(kWindowLen, file_->size() - offset));
    window_.resize(want);
    auto got = file_->read_at(offset, window_.data(), want);
    if (!got) {
      window_.clear();
      return std::move(got).error();
    }
    window_.resize(*got);
    window_offset_ = offset;
    if (window_.size() < kLocalHeaderLen) return invalid_archive("本地文件头超出文件末尾");
  }
  std::memcpy(out, window_.data() + (offset - window_offset_), kLocalHeaderLen);
  return {};
}

Result<DataSpan> Reader::locate(uint64_t index) const {
  if (index >= files_.size()) return entry_not_found();
  const FileHeader& f = files_[static_cast<size_t>(index)];
  uint8_t h[kLocalHeaderLen];
  VX_TRY(read_local_header(f.header_offset, h));
  if (get32(h) != kLocalHeaderSig) return invalid_archive("本地文件头的签名错误");
  uint64_t data = f.header_offset + kLocalHeaderLen + get16(h + 26) + get16(h + 28);
  uint64_t limit = data_limit_[static_cast<size_t>(index)];
  if (data > limit || f.compressed_size > limit - data) return invalid_archive("条目数据相互重叠");
  return DataSpan{data, f.compressed_size};
}

Result<std::string> Reader::local_extra(uint64_t index) const {
  auto span = locate(index);
  if (!span) return std::move(span).error();
  uint8_t h[kLocalHeaderLen];
  VX_TRY(read_local_header(files_[static_cast<size_t>(index)].header_offset, h));
  std::string extra(get16(h + 28), '\0');
  VX_TRY(file_->read_exact_at(span->offset - extra.size(), reinterpret_cast<uint8_t*>(extra.data()), extra.size()));
  return extra;
}

Result<std::unique_ptr<ByteReader>> Reader::open_entry(uint64_t index, const std::optional<std::string>& password,
                                                       std::string shown) const {
  auto span = locate(index);
  if (!span) return std::move(span).error();
  const FileHeader& f = files_[static_cast<size_t>(index)];
  uint16_t m = f.is_aes() ? f.actual_method : f.method;
  if (f.flags & 0x0040) return unsupported("PKWARE 强加密");
  if (m != method::stored && decompressor(m) == nullptr)
    return unsupported("压缩方法 " + method_name(m));
  if (f.encrypted() && !password) return Error::password_required();
  auto stream = std::make_unique<EntryReader>(*file_, f, *span, shown.empty() ? decode_name(f) : std::move(shown));
  VX_TRY(stream->open(f, password));
  return std::unique_ptr<ByteReader>(std::move(stream));
}

std::string Reader::decode_name(const FileHeader& f) {
  if (f.flags & kFlagUtf8) return utf8_lossy(f.name);
  return ibm437_to_utf8(f.name);
}

}  // namespace vellox::zip
