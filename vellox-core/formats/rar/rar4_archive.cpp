#include "formats/rar/rar4_archive.h"

#include <algorithm>
#include <cstring>

#include <isa-l/crc.h>

namespace vellox::rar {

namespace {

constexpr uint8_t kMethodStored = 0x30;
constexpr uint8_t kHostMsDos = 0, kHostOs2 = 1, kHostWindows = 2, kHostUnix = 3, kHostBeos = 5;

uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// What the header of every piece of a member split across volumes repeats: a piece whose
// header differs belongs to another archive.
std::array<uint64_t, 4> marks_of(const Rar4FileHeader& f) {
  return {f.unpacked_size, f.dos_time, f.attributes, uint64_t(f.method) | uint64_t(f.unpack_version) << 8 | uint64_t(f.host_os) << 16};
}

RarError from_error(const Error& e) {
  if (e.kind() == Error::Kind::io) return RarError::from_io(IoError{e.io_code(), e.text()});
  if (e.kind() == Error::Kind::limit) return RarError::limit(e.text());
  return RarError::corrupt(e.text().empty() ? std::string(e.display()) : e.text());
}

bool header_crc_ok(const std::string& h, size_t covered) {
  uint32_t crc = crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(h.data()) + 2, covered - 2);
  return uint16_t(crc) == le16(h, 0);
}

// Hands bytes to a Sink that may take fewer than offered.
RarResult<Ok> write_all(Sink& out, const uint8_t* p, size_t n) {
  while (n > 0) {
    auto w = out.write(p, n);
    if (!w) return sink_failure(w.error());
    if (*w == 0 || *w > n) return RarError::from_io(IoError{5, "写入失败"});
    p += *w;
    n -= *w;
  }
  return Ok{};
}

// The packed bytes of a member, decrypted when it is encrypted.
class PackedSource {
 public:
  PackedSource(const VolumeFiles& files, std::vector<Piece> pieces, const Rar3Key* key)
      : pieces_(files, std::move(pieces)) {
    if (key) decrypt_.emplace(pieces_, *key);
  }
  ByteReader& reader() { return decrypt_ ? static_cast<ByteReader&>(*decrypt_) : pieces_; }

 private:
  PiecesReader pieces_;
  std::optional<Rar3DecryptingReader> decrypt_;
};

}  // namespace

RarResult<std::unique_ptr<Archive>> Rar4Archive::open(VolumeFiles files, bool is_set, const OpenParams& params) {
  std::unique_ptr<Rar4Archive> a(new Rar4Archive(std::move(files), is_set, params.password.has_value()));
  if (params.password && !params.password->empty()) {
    a->password_ = params.password;
    a->keys_ = std::make_unique<Rar3KeyCache>(*params.password);
  }
  a->max_dictionary_ = params.max_dictionary;
  auto r = a->read_headers();
  if (!r) return std::move(r).error();
  return std::unique_ptr<Archive>(std::move(a));
}

RarResult<std::string> Rar4Archive::read_header(uint64_t offset, uint64_t& data_offset) {
  auto io = [](const Error& e) { return from_error(e); };
  if (!encrypted_headers_) {
    uint8_t head[7];
    auto got = file().read_exact_at(offset, head, 7);
    if (!got) return RarError::corrupt("块头被截断");
    size_t size = size_t(head[5] | head[6] << 8);
    if (size < 7) return RarError::corrupt("块头长度无效");
    std::string h(size, '\0');
    auto all = file().read_exact_at(offset, reinterpret_cast<uint8_t*>(h.data()), size);
    if (!all) return io(all.error());
    data_offset = offset + size;
    return h;
  }
  // Encrypted headers: an 8-byte salt, then the header padded to whole AES blocks.
  std::array<uint8_t, 8> salt;
  if (!file().read_exact_at(offset, salt.data(), 8)) return RarError::corrupt("块头被截断");
  const Rar3Key& key = keys_->get(salt);
  Rar3Cipher cipher(key);
  uint8_t first[16];
  if (!file().read_exact_at(offset + 8, first, 16)) return RarError::corrupt("块头被截断");
  cipher.decrypt(first, first, 16);
  size_t size = size_t(first[5] | first[6] << 8);
  if (size < 7) return RarError::corrupt("块头长度无效");
  size_t padded = (size + 15) & ~size_t(15);
  std::string h(padded, '\0');
  std::memcpy(h.data(), first, 16);
  if (padded > 16) {
    auto rest = file().read_exact_at(offset + 24, reinterpret_cast<uint8_t*>(h.data()) + 16, padded - 16);
    if (!rest) return RarError::corrupt("块头被截断");
    cipher.decrypt(reinterpret_cast<uint8_t*>(h.data()) + 16, reinterpret_cast<uint8_t*>(h.data()) + 16, padded - 16);
  }
  h.resize(size);
  data_offset = offset + 8 + padded;
  return h;
}

bool Rar4Archive::header_checksum_ok(const std::string& h, uint64_t data_offset) const {
  if (header_crc_ok(h, h.size())) return true;
  uint8_t type = uint8_t(h[2]);
  uint16_t flags = le16(h, 3);
  // RAR 1.5 and 2.x keep a file comment inside the file header, after the name and outside
  // the checksum.
  if (type == kRar4File && (flags & 0x0008) && h.size() >= 32) {
    size_t covered = 32 + size_t(le16(h, 26));
    if (covered < h.size() && header_crc_ok(h, covered)) return true;
  }
  // The old (RAR 2.x) service blocks, such as the Unix owner, checksum their data too.
  if (type == kRar4OldService && h.size() >= 11) {
    uint32_t size = le32(h, 7);
    if (size <= kChunk && data_offset <= file().size() && size <= file().size() - data_offset) {
      std::string data(size, '\0');
      if (!file().read_exact_at(data_offset, reinterpret_cast<uint8_t*>(data.data()), size)) return false;
      uint32_t crc = crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(h.data()) + 2, h.size() - 2);
      crc = crc32_gzip_refl(crc, reinterpret_cast<const uint8_t*>(data.data()), size);
      return uint16_t(crc) == le16(h, 0);
    }
  }
  return false;
}

RarResult<Ok> Rar4Archive::read_headers() {
  return read_set_headers(files_, cur_, damage_, [this](bool first, std::optional<Continued> expected,
                                                        std::optional<Continued>& continued,
                                                        std::optional<uint64_t>& gap) {
    return read_volume(first, std::move(expected), continued, gap);
  });
}

RarResult<Ok> Rar4Archive::read_volume(bool first_volume, std::optional<Continued> expected,
                                       std::optional<Continued>& continued, std::optional<uint64_t>& gap) {
  const RarError foreign = foreign_volume(cur_);
  // Refusing the volume: the member that should continue in it fails with the same error.
  auto refuse = [&]() -> RarError {
    if (expected && expected->index) members_[*expected->index].cut = true;
    return foreign;
  };
  uint64_t data = 0;
  if (!first_volume) {
    uint8_t marker[7];
    static constexpr uint8_t kMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    if (!file().read_exact_at(0, marker, 7) || std::memcmp(marker, kMarker, 7) != 0) return refuse();
  }
  // The marker block (7 bytes) was recognised by the dispatcher; the main header follows, never
  // encrypted.
  encrypted_headers_ = false;
  auto main = read_header(7, data);
  if (!main) return std::move(main).error();
  const std::string& m = *main;
  if (uint8_t(m[2]) != kRar4Main || m.size() < 13) return RarError::corrupt("缺少主头");
  // Archives of RAR 1.5 and 2.x may carry their comment inside the main header, outside the
  // checksum: accept a checksum over the fixed part too.
  if (!header_crc_ok(m, m.size()) && !header_crc_ok(m, 13)) return RarError::corrupt("主头校验失败");
  const uint16_t main_flags = le16(m, 3);
  if (!first_volume) {
    // Every volume of a set says so, alike in what shapes the stream, and only one is first.
    constexpr uint16_t kShared = kRar4MainVolume | kRar4MainSolid | kRar4MainEncrypted;
    if ((main_flags & kShared) != (main_flags_ & kShared) || (main_flags & kRar4MainFirstVolume)) return refuse();
  } else {
    main_flags_ = main_flags;
    solid_archive_ = main_flags_ & kRar4MainSolid;
    if ((main_flags_ & kRar4MainVolume) == 0 || (main_flags_ & kRar4MainFirstVolume)) volume_index_ = 0;
  }
  uint64_t offset = data;
  if (main_flags_ & kRar4MainEncrypted) {
    if (!keys_) return RarError::password_needed();
    encrypted_headers_ = true;
  }
  // RAR 2.9 and later end every archive (and volume) with an end-of-archive block; earlier
  // versions write none. What the main header and the members show tells which wrote it.
  bool end_expected = main_flags_ & (kRar4MainEncrypted | kRar4MainFirstVolume | kRar4MainEncryptVersion);

  // Damage ends the table where it is met; the members before it stay readable.
  bool first_block = true;
  for (;;) {
    if (offset >= file().size()) {
      // The file ends here: complete, unless the archive should have ended with its end block
      // (RAR never writes an archive without members either).
      if (end_expected || members_.empty()) damage_ = RarError::corrupt("归档缺少结束块（可能已被截断）");
      break;
    }
    if (file().size() - offset < (encrypted_headers_ ? 24u : 7u)) {
      damage_ = RarError::corrupt("块头被截断");
      break;
    }
    auto hr = read_header(offset, data);
    if (!hr) {
      if (first_block && encrypted_headers_) return RarError::wrong_password();
      damage_ = std::move(hr).error();
      break;
    }
    const std::string& h = *hr;
    uint8_t type = uint8_t(h[2]);
    uint16_t flags = le16(h, 3);
    if (!header_checksum_ok(h, data)) {
      // A wrong key turns the first encrypted header into noise.
      if (first_block && encrypted_headers_) return RarError::wrong_password();
      damage_ = RarError::corrupt("块头校验失败");
      break;
    }
    first_block = false;
    uint64_t data_size = (flags & kRar4LongBlock) && h.size() >= 11 ? le32(h, 7) : 0;
    if (type == kRar4Service) end_expected = true;
    if (type == kRar4File || type == kRar4Service) {
      Item item;
      if (auto bad = parse_rar4_file_header(h, item.header)) {
        damage_ = RarError::corrupt("文件头损坏：" + *bad);
        break;
      }
      if (item.header.unpack_version >= 29) end_expected = true;
      data_size = item.header.packed_size;
      item.data_offset = data;
      if (data_size > file().size() - std::min(data, file().size())) {
        damage_ = RarError::corrupt("成员数据被截断：" + item.header.name);
        break;
      }
      if (type == kRar4File) {
        const Rar4FileHeader& f = item.header;
        const bool split_before = (f.flags & kRar4SplitBefore) != 0;
        // In a set, the previous volume's last member goes on here, and only it.
        const bool after_previous = is_set_ && !first_volume && files_[cur_ - 1].has_value();
        if (after_previous && (expected.has_value() != split_before ||
                        (expected && (expected->name != f.name || expected->marks != marks_of(f))))) {
          damage_ = refuse();
          break;
        }
        if (expected && expected->lost && (!split_before || expected->name != f.name)) expected.reset();
        if (expected && expected->index) {
          Item& whole = members_[*expected->index];
          whole.pieces.push_back(Piece{cur_, data, f.packed_size});
          whole.last_volume = cur_;
          // The last piece's header holds the whole member's checksum.
          whole.header.flags = uint16_t((whole.header.flags & ~kRar4SplitAfter) | (f.flags & kRar4SplitAfter));
          whole.header.crc = f.crc;
          whole.header.packed_size += f.packed_size;
          if (!whole.record.is_dir) {
            whole.record.crc32 = f.crc;
            whole.record.packed_size += f.packed_size;
          }
        }
        if (expected) {
          if (f.flags & kRar4SplitAfter) continued = Continued{expected->index, f.name, marks_of(f), cur_};
          expected.reset();
        } else if (!(item.header.flags & kRar4Version)) {
          // Older versions of a file (RAR's -ver, names ending in ";n") are kept out of the
          // table, as RAR itself leaves them out of a plain extraction.
          Member& r = item.record;
          r.name = f.name;
          if (f.legacy_name) r.legacy_name = f.plain;
          bool unix_host = f.host_os == kHostUnix || f.host_os == kHostBeos;
          r.dos_host = f.host_os <= kHostWindows;
          r.is_dir = f.is_dir() || (unix_host ? (f.attributes & 0170000) == 0040000 : (f.attributes & 0x10) != 0);
          r.is_symlink = unix_host && (f.attributes & 0170000) == 0120000;
          r.encrypted = f.flags & kRar4Password;
          r.size = r.is_dir ? 0 : f.unpacked_size;
          r.packed_size = r.is_dir ? 0 : f.packed_size;
          r.mtime = f.mtime;
          if (!r.is_dir) r.crc32 = f.crc;
          bool read_only = unix_host ? (f.attributes & 0200) == 0 : (f.attributes & 1) != 0;
          r.attributes = read_only ? 1 : 0;
          item.pieces.push_back(Piece{cur_, data, f.packed_size});
          item.first_volume = item.last_volume = cur_;
          item.gap = gap;
          gap.reset();
          if (f.flags & kRar4SplitAfter) continued = Continued{members_.size(), f.name, marks_of(f), cur_};
          members_.push_back(std::move(item));
        } else if (f.flags & kRar4SplitAfter) {
          continued = Continued{std::nullopt, f.name, marks_of(f), cur_};
        }
      }
    } else if (type == kRar4End) {
      // RAR 3.x records the volume number here (after the optional data CRC).
      size_t at = 7 + ((flags & kRar4EndDataCrc) ? 4 : 0);
      if ((flags & kRar4EndVolumeNumber) && h.size() >= at + 2) {
        const uint16_t number = le16(h, at);
        if (!is_set_) volume_index_ = number;
        else if (number != cur_) damage_ = refuse();
      }
      break;
    }
    if (data_size > file().size() - std::min(data, file().size())) {
      damage_ = RarError::corrupt("归档在块数据中被截断");
      break;
    }
    uint64_t next = data + data_size;
    if (next <= offset) {
      damage_ = RarError::corrupt("块大小无效");
      break;
    }
    offset = next;
  }
  // A volume that ends before the member the previous one continues is not its successor.
  if (expected && !expected->lost && !damage_) damage_ = refuse();
  return Ok{};
}

RarResult<Member> Rar4Archive::read_member(size_t index) const {
  if (index >= members_.size()) return RarError::corrupt("成员序号超出范围");
  return members_[index].record;
}

RarResult<Ok> Rar4Archive::check_extractable(size_t index) const {
  if (index >= members_.size()) return RarError::corrupt("成员序号超出范围");
  const Item& it = members_[index];
  const Rar4FileHeader& f = it.header;
  if (it.record.is_dir) return Ok{};
  if (it.cut && damage_) return *damage_;
  if (f.flags & kRar4SplitBefore) return RarError::missing_volume(volume_number(it.first_volume), it.record.name);
  if (f.flags & kRar4SplitAfter) return RarError::missing_volume(volume_number(it.last_volume) + 2, it.record.name);
  if (f.flags & kRar4Password) {
    if (!keys_) return RarError::password_needed();
    if (f.unpack_version < 29) return RarError::unsupported_encryption(f.unpack_version);
  }
  if (f.method != kMethodStored) {
    if (f.method < 0x31 || f.method > 0x35) return RarError::unsupported_method(f.method, f.unpack_version);
    uint8_t v = f.unpack_version;
    if (v != 15 && v != 20 && v != 26 && v != 29 && v != 36) return RarError::unsupported_method(f.method, v);
    if (f.dictionary() > max_dictionary_)
      return RarError::limit("RAR 字典大小 " + std::to_string(f.dictionary()) + " 超出上限");
  }
  return Ok{};
}

RarResult<Member> Rar4Archive::read_entry(size_t index) {
  auto ok = check_extractable(index);
  if (!ok) return std::move(ok).error();
  return members_[index].record;
}

bool Rar4Archive::in_stream(size_t index) const {
  const Item& it = members_[index];
  return !it.record.is_dir && it.header.method != kMethodStored;
}

bool Rar4Archive::continues_stream(size_t index) const {
  const Rar4FileHeader& f = members_[index].header;
  // RAR 1.5 marks solidity only in the main header; later versions per member.
  if (f.unpack_version <= 15) return solid_archive_;
  return (f.flags & kRar4Solid) != 0;
}

codecs::RarLzDecoder* Rar4Archive::decoder_for(const Rar4FileHeader& h) {
  if (h.unpack_version <= 15) {
    if (!rar15_) rar15_ = std::make_unique<codecs::Rar15Decoder>();
    return rar15_.get();
  }
  if (h.unpack_version <= 26) {
    if (!rar20_) rar20_ = std::make_unique<codecs::Rar20Decoder>();
    return rar20_.get();
  }
  if (!rar29_) rar29_ = std::make_unique<codecs::Rar29Decoder>();
  return rar29_.get();
}

RarResult<uint64_t> Rar4Archive::unpack(size_t index, Sink* out, bool verify, bool solid) {
  const Item& it = members_[index];
  const Rar4FileHeader& f = it.header;
  const Rar3Key* key = nullptr;
  if (f.flags & kRar4Password) key = &keys_->get(f.salt);
  PackedSource src(files_, it.pieces, key);
  std::vector<uint8_t> buf(kChunk);
  uint32_t crc = 0;
  uint64_t total = 0;
  bool encrypted = key != nullptr;

  auto deliver = [&](const uint8_t* p, size_t n) -> RarResult<Ok> {
    crc = crc32_gzip_refl(crc, p, n);
    total += n;
    if (out) return write_all(*out, p, n);
    return Ok{};
  };
  // A damaged stream under a key is most likely the wrong key: RAR 3 keeps no password check.
  auto data_error = [&](RarError e) -> RarError {
    if (encrypted && e.kind == RarError::Kind::corrupt) return RarError::wrong_password();
    return e;
  };

  if (f.method == kMethodStored) {
    uint64_t left = f.unpacked_size;
    ByteReader& r = src.reader();
    while (left > 0) {
      auto got = r.read(buf.data(), size_t(std::min<uint64_t>(left, buf.size())));
      if (!got) return from_error(got.error());
      if (*got == 0) return data_error(RarError::corrupt("成员数据被截断：" + it.record.name));
      auto w = deliver(buf.data(), *got);
      if (!w) return std::move(w).error();
      left -= *got;
    }
  } else {
    codecs::RarLzDecoder* dec = decoder_for(f);
    size_t window = size_t(std::max<uint64_t>(f.dictionary(), 256 * 1024));
    if (f.unpack_version > 26) window = std::min(window, codecs::Rar29Decoder::kMaxWindow);
    else if (f.unpack_version > 15) window = codecs::Rar20Decoder::kWindow;
    else window = 256 * 1024;
    stream_last_.reset();
    auto began = dec->begin(src.reader(), f.packed_size, f.unpacked_size, solid, window);
    if (!began) {
      if (began.error().kind() == Error::Kind::unsupported) return RarError::unsupported_method(f.method, f.unpack_version);
      return data_error(from_error(began.error()));
    }
    for (;;) {
      auto got = dec->read(buf.data(), buf.size());
      if (!got) {
        if (got.error().kind() == Error::Kind::unsupported) return RarError::unsupported_method(f.method, f.unpack_version);
        if (got.error().kind() == Error::Kind::io) return from_error(got.error());
        return data_error(from_error(got.error()));
      }
      if (*got == 0) break;
      auto w = deliver(buf.data(), *got);
      if (!w) return std::move(w).error();
    }
    if (!dec->finish_member() && encrypted) return RarError::wrong_password();
    stream_last_ = index;
  }
  if (verify && crc != f.crc) {
    if (encrypted) return RarError::wrong_password();
    return RarError::crc_mismatch(it.record.name);
  }
  return total;
}

RarResult<uint64_t> Rar4Archive::read_copy(size_t index, Sink& out) {
  auto ok = check_extractable(index);
  if (!ok) return std::move(ok).error();
  if (members_[index].record.is_dir) return uint64_t(0);
  size_t start = index;
  if (in_stream(index)) {
    // A solid member needs the stream decoded up to it: from where the state stands when
    // that is before it in the same run, otherwise from the run's first member.
    while (continues_stream(start)) {
      size_t k = start;
      bool found = false;
      while (k > 0)
        if (in_stream(--k)) {
          found = true;
          break;
        }
      if (!found) break;
      start = k;
    }
    // A volume missing inside the run took members of the stream with it.
    for (size_t k = start + 1; k <= index; ++k)
      if (members_[k].gap) return RarError::missing_volume(*members_[k].gap, members_[index].record.name);
    size_t from = start;
    if (stream_last_ && *stream_last_ >= start && *stream_last_ < index) from = *stream_last_ + 1;
    for (size_t k = from; k < index; ++k) {
      if (!in_stream(k)) continue;
      auto ready = check_extractable(k);
      if (!ready) {
        RarError e = std::move(ready).error();
        // In a set, the member asked for is the one a missing volume keeps from being read.
        if (is_set_ && e.kind == RarError::Kind::missing_volume) e.text = members_[index].record.name;
        return e;
      }
      auto skipped = unpack(k, nullptr, false, k != start);
      if (!skipped) return std::move(skipped).error();
    }
  }
  return unpack(index, &out, true, index != start);
}

RarResult<std::unique_ptr<Archive>> open_rar4(VolumeFiles files, bool is_set, const OpenParams& params) {
  return Rar4Archive::open(std::move(files), is_set, params);
}

}  // namespace vellox::rar
