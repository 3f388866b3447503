#include "formats/zip/reader.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "charset.h"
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

// Finds the end-of-central-directory record, searching back over a comment of up to 64 KiB.
Result<uint64_t> find_end_record(const RandomAccessFile& file) {
  uint64_t size = file.size();
  if (size < kEndLen) return invalid_archive("找不到中央目录结尾记录");
  size_t tail_len = static_cast<size_t>(std::min<uint64_t>(size, kEndLen + kMaxCommentLen));
  std::vector<uint8_t> tail(tail_len);
  VX_TRY(read_at(file, size - tail_len, tail.data(), tail_len, "中央目录结尾记录"));
  for (size_t i = tail_len - kEndLen + 1; i-- > 0;) {
    if (get32(&tail[i]) != kEndSig) continue;
    size_t comment_len = get16(&tail[i + 20]);
    if (i + kEndLen + comment_len <= tail_len) return size - tail_len + i;
  }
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
Status parse_extra(FileHeader& f, bool need_usize, bool need_csize, bool need_offset) {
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
  if (need_usize || need_csize || need_offset) return invalid_archive("ZIP64 扩展字段缺失或过短");
  if (f.method == method::aes && !found_aes) return invalid_archive("AES 加密条目缺少其扩展字段");
  return {};
}

// The stream an engine reads: counts and checks the uncompressed bytes, and owns the whole chain
// (file section, decryption, decompression) below it.
class EntryReader : public ByteReader {
 public:
  EntryReader(const RandomAccessFile& file, const FileHeader& f, DataSpan span)
      : section_(file, span.offset, span.length), expected_size_(f.uncompressed_size), expected_crc_(f.crc32),
        check_crc_(f.has_crc()) {}

  Status open(const FileHeader& f, const std::optional<std::string>& password) {
    ByteReader* payload = &section_;
    if (f.encrypted()) {
      uint64_t len = f.compressed_size;
      if (f.is_aes()) {
        if (f.aes_strength < 1 || f.aes_strength > 3)
          return unsupported("AES 密钥强度 " + std::to_string(f.aes_strength));
        uint64_t overhead = aes_salt_len(f.aes_strength) + kAesVerifierLen + kAesMacLen;
        if (len < overhead) return invalid_archive("加密条目短于其加密头");
        aes_ = std::make_unique<AesReader>(section_, f.aes_strength, len - overhead);
        VX_TRY(aes_->open(*password));
        payload = aes_.get();
      } else {
        pkware_ = std::make_unique<PkwareReader>(section_, *password);
        // With a data descriptor the CRC was unknown when the header was made; the time stands in.
        uint8_t check = (f.flags & kFlagDataDescriptor) ? static_cast<uint8_t>(f.dos_time >> 8)
                                                        : static_cast<uint8_t>(f.crc32 >> 24);
        VX_TRY(pkware_->open(check));
        payload = pkware_.get();
      }
    }
    uint16_t m = f.is_aes() ? f.actual_method : f.method;
    if (m == method::stored) {
      top_ = payload;
    } else {
      decoder_ = decompressor(m)(*payload, f.uncompressed_size, f.flags);
      top_ = decoder_.get();
    }
    return {};
  }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (done_) return size_t{0};
    auto got = top_->read(buf, n);
    if (!got) return as_read_error(std::move(got).error());
    if (*got == 0) {
      VX_TRY(finish());
      return size_t{0};
    }
    produced_ += *got;
    // A stream that keeps going past the recorded size is damaged (or a bomb): stop it here.
    if (produced_ > expected_size_) return Error::io(IoError{0, "条目数据长于记录的大小"});
    if (check_crc_) crc_ = crc32_gzip_refl(crc_, buf, *got);
    return got;
  }

 private:
  // Everything a consumer sees from an entry stream is a read failure; cancellation stays as is.
  static Error as_read_error(Error e) {
    if (e.kind() == Error::Kind::io) return e;
    return Error::io(IoError{0, e.text()});
  }

  Status finish() {
    done_ = true;
    if (produced_ != expected_size_) return Error::io(IoError{0, "条目数据短于记录的大小"});
    if (check_crc_ && crc_ != expected_crc_) return Error::io(IoError{0, "CRC-32 校验失败"});
    if (aes_) {
      if (auto s = aes_->finish(); !s) return as_read_error(std::move(s).error());
    }
    return {};
  }

  SectionReader section_;
  std::unique_ptr<PkwareReader> pkware_;
  std::unique_ptr<AesReader> aes_;
  std::unique_ptr<ByteReader> decoder_;
  ByteReader* top_ = nullptr;
  uint64_t expected_size_;
  uint32_t expected_crc_;
  bool check_crc_;
  bool done_ = false;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace

Result<Reader> Reader::open(const RandomAccessFile& file) {
  auto end_pos = find_end_record(file);
  if (!end_pos) return std::move(end_pos).error();
  uint8_t end[kEndLen];
  VX_TRY(read_at(file, *end_pos, end, kEndLen, "中央目录结尾记录"));
  uint64_t count = get16(end + 10);
  uint64_t cd_size = get32(end + 12);
  uint64_t cd_offset = get32(end + 16);
  uint64_t cd_end = *end_pos;

  if (count == kMax16 || cd_size == kMax32 || cd_offset == kMax32) {
    if (*end_pos >= kEnd64LocatorLen) {
      uint8_t loc[kEnd64LocatorLen];
      VX_TRY(read_at(file, *end_pos - kEnd64LocatorLen, loc, sizeof loc, "ZIP64 定位记录"));
      if (get32(loc) == kEnd64LocatorSig) {
        uint8_t rec[kEnd64Len];
        uint64_t rec_pos = get64(loc + 8);
        // The locator's offset is relative to the archive's start; behind a stub, the record sits
        // right before the locator instead.
        bool found = read_at(file, rec_pos, rec, sizeof rec, "ZIP64 中央目录结尾记录").ok() && get32(rec) == kEnd64Sig;
        if (!found && *end_pos >= kEnd64LocatorLen + kEnd64Len) {
          rec_pos = *end_pos - kEnd64LocatorLen - kEnd64Len;
          found = read_at(file, rec_pos, rec, sizeof rec, "ZIP64 中央目录结尾记录").ok() && get32(rec) == kEnd64Sig;
        }
        if (!found) return invalid_archive("找不到 ZIP64 中央目录结尾记录");
        count = get64(rec + 32);
        cd_size = get64(rec + 40);
        cd_offset = get64(rec + 48);
        cd_end = rec_pos;
      }
    }
  }

  if (cd_size > cd_end) return invalid_archive("中央目录大于压缩包本身");
  uint64_t cd_start = cd_end - cd_size;
  // Data before the first entry (a self-extracting stub) shifts every recorded offset.
  int64_t base = static_cast<int64_t>(cd_start) - static_cast<int64_t>(cd_offset);
  if (base > 0 && cd_offset < file.size()) {
    // Some writers record a wrong base; trust the recorded offset when a directory is really there.
    uint8_t sig[4];
    if (read_at(file, cd_offset, sig, 4, "中央目录").ok() && get32(sig) == kCentralHeaderSig) {
      base = 0;
      cd_start = cd_offset;
      cd_size = std::min(cd_size, cd_end - cd_start);
    }
  }
  if (count > cd_size / kCentralHeaderLen) return invalid_archive("条目数超过中央目录所能容纳的数量");

  Reader reader(file);
  VX_TRY(reader.read_directory(cd_start, cd_size, count, base));
  return reader;
}

Status Reader::read_directory(uint64_t cd_start, uint64_t cd_size, uint64_t count, int64_t base) {
  std::vector<uint8_t> cd(static_cast<size_t>(cd_size));
  VX_TRY(read_at(*file_, cd_start, cd.data(), cd.size(), "中央目录"));
  files_.reserve(static_cast<size_t>(count));
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (cd.size() - pos < kCentralHeaderLen) return invalid_archive("中央目录在一条记录中途结束");
    const uint8_t* p = cd.data() + pos;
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
    size_t rec_len = kCentralHeaderLen + name_len + extra_len + comment_len;
    if (rec_len > cd.size() - pos) return invalid_archive("文件名或扩展字段超出其记录");
    f.name.assign(reinterpret_cast<const char*>(p + kCentralHeaderLen), name_len);
    f.extra.assign(reinterpret_cast<const char*>(p + kCentralHeaderLen + name_len), extra_len);
    f.actual_method = f.method;
    VX_TRY(parse_extra(f, f.uncompressed_size == kMax32, f.compressed_size == kMax32, f.header_offset == kMax32));
    int64_t offset = static_cast<int64_t>(f.header_offset) + base;
    if (f.header_offset > static_cast<uint64_t>(INT64_MAX) || offset < 0 || static_cast<uint64_t>(offset) >= cd_start)
      return invalid_archive("本地文件头的位置在压缩包之外");
    f.header_offset = static_cast<uint64_t>(offset);
    files_.push_back(std::move(f));
    pos += rec_len;
  }

  // Each entry's data must end before the next local header begins: entries that share or
  // overlap their data are the classic "zip bomb" and are refused when opened.
  data_limit_.assign(files_.size(), cd_start);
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
  if (index >= files_.size()) return ZipError::not_found().to_error();
  const FileHeader& f = files_[static_cast<size_t>(index)];
  uint8_t h[kLocalHeaderLen];
  VX_TRY(read_local_header(f.header_offset, h));
  if (get32(h) != kLocalHeaderSig) return invalid_archive("本地文件头的签名错误");
  uint64_t data = f.header_offset + kLocalHeaderLen + get16(h + 26) + get16(h + 28);
  uint64_t limit = data_limit_[static_cast<size_t>(index)];
  if (data > limit || f.compressed_size > limit - data) return invalid_archive("条目数据相互重叠");
  return DataSpan{data, f.compressed_size};
}

Result<std::unique_ptr<ByteReader>> Reader::open_entry(uint64_t index, const std::optional<std::string>& password) const {
  auto span = locate(index);
  if (!span) return std::move(span).error();
  const FileHeader& f = files_[static_cast<size_t>(index)];
  uint16_t m = f.is_aes() ? f.actual_method : f.method;
  if (f.flags & 0x0040) return unsupported("PKWARE 强加密");
  if (m != method::stored && decompressor(m) == nullptr)
    return unsupported("压缩方法 " + method_name(m));
  if (f.encrypted() && !password) return ZipError::password_required().to_error();
  auto stream = std::make_unique<EntryReader>(*file_, f, *span);
  VX_TRY(stream->open(f, password));
  return std::unique_ptr<ByteReader>(std::move(stream));
}

std::string Reader::decode_name(const FileHeader& f) {
  if (f.flags & kFlagUtf8) return utf8_lossy(f.name);
  return ibm437_to_utf8(f.name);
}

}  // namespace vellox::zip
