/*
 * Builds a 7z archive into a FileWriter. start writes a zeroed signature header, the add_* calls
 * append each entry's data as a new folder or copy an old folder's packed bytes, and finish writes
 * the header and then rewrites the signature header at offset 0. Compressed files go through an
 * Lzma2Pipeline whose blocks reach write_block tagged by folder, while stored files and the header
 * are written at once by write_folder_data. Impl's folder records lie in the order their data
 * lands in the file, since finish lists all pack streams back to back from pack position 0; for
 * that the pipeline is drained before a copied folder or the header is written.
 */
#include "formats/sevenz/writer.h"

#include <isa-l/crc.h>
#include <lzma.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstring>

#include "formats/sevenz/aes.h"
#include "formats/sevenz/lzma2_pipeline.h"

namespace vellox::sevenz {

namespace {

constexpr uint32_t kAttrReadOnly = 0x01, kAttrDirectory = 0x10, kAttrArchive = 0x20;
// p7zip and 7-Zip keep the Unix mode in the high 16 bits and flag it with this bit.
constexpr uint32_t kAttrUnixExtension = 0x8000;

// Accumulates header bytes; u32 and u64 are little-endian, and number() is the 7z variable-length
// integer.
class Bytes {
 public:
  void byte(uint8_t b) { v.push_back(b); }
  // The first byte's leading 1 bits count the little-endian bytes that follow, and its remaining
  // low bits hold the value's top bits. For 200: it is not below 128, so first gets 0x80; it is
  // below 2^14 and 200>>8 adds 0, giving 0x80 then 0xC8. Values of 2^56 and up leave the loop with
  // i = 8, first 0xFF and eight whole bytes.
  void number(uint64_t value) {
    uint8_t first = 0, mask = 0x80;
    int i;
    for (i = 0; i < 8; i++) {
      if (value < (uint64_t{1} << (7 * (i + 1)))) {
        first |= static_cast<uint8_t>(value >> (8 * i));
        break;
      }
      first |= mask;
      mask >>= 1;
    }
    byte(first);
    for (; i > 0; i--) {
      byte(static_cast<uint8_t>(value));
      value >>= 8;
    }
  }
  void u32(uint32_t x) {
    for (int i = 0; i < 4; i++) byte(static_cast<uint8_t>(x >> (8 * i)));
  }
  void u64(uint64_t x) {
    for (int i = 0; i < 8; i++) byte(static_cast<uint8_t>(x >> (8 * i)));
  }
  void append(const std::vector<uint8_t>& b) { v.insert(v.end(), b.begin(), b.end()); }
  // Flags are packed most significant bit first and a partial last byte is padded with zeros:
  // true,false,true,true,false gives the single byte 0xB0.
  void bits(const std::vector<bool>& b) {
    uint8_t cur = 0, mask = 0x80;
    for (bool x : b) {
      if (x) cur |= mask;
      mask >>= 1;
      if (mask == 0) {
        byte(cur);
        cur = 0;
        mask = 0x80;
      }
    }
    if (mask != 0x80) byte(cur);
  }
  // A property of FilesInfo: id, size, body.
  void property(uint8_t id, const Bytes& body) {
    byte(id);
    number(body.v.size());
    append(body.v);
  }
  std::vector<uint8_t> v;
};

struct CoderSpec {
  uint64_t id;
  std::vector<uint8_t> props;
};

// One written folder: its coders (outermost first, as they are listed), the unpack size of each
// coder's output, its packed size, and the CRC of the file's data.
struct FolderRecord {
  std::vector<CoderSpec> coders;
  std::vector<uint64_t> unpack_sizes;
  uint64_t pack_size = 0;
  uint32_t crc = 0;
  std::array<uint8_t, 16> iv{};  // AES, when encrypted
  // A block copied from another archive: its description as found there, the sizes of its
  // packed streams, and its files' sizes and CRCs.
  std::optional<Folder> copied;
  std::vector<uint64_t> copied_pack_sizes;
  std::vector<uint64_t> sub_sizes;
  std::vector<std::optional<uint32_t>> sub_crcs;

  // A folder written here holds exactly one file; a copied folder holds one per member recorded
  // for it.
  uint64_t substreams() const { return copied ? sub_sizes.size() : 1; }
};

struct FileRecordOut {
  std::string name;
  // False puts the entry in the EmptyStream set; among those, is_dir decides the EmptyFile bit.
  bool has_stream = false;
  bool is_dir = false;
  std::optional<uint64_t> mtime;
  uint32_t attributes = 0;
};

// Writes the id big-endian in its fewest bytes, at least one: 0x1234 gives 0x12 0x34, and 0 gives
// a single 0x00.
void write_coder_id(Bytes& b, uint64_t id) {
  uint8_t tmp[8];
  int n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(id);
    id >>= 8;
  } while (id);
  for (int i = n - 1; i >= 0; i--) b.byte(tmp[i]);
}

void write_folder(Bytes& b, const FolderRecord& f) {
  b.number(f.coders.size());
  for (const auto& c : f.coders) {
    Bytes id;
    write_coder_id(id, c.id);
    // Low bits are the id length, and 0x20 says properties follow; 0x10 is never set, since each
    // coder here has one input and one output.
    b.byte(static_cast<uint8_t>(id.v.size() | (c.props.empty() ? 0 : 0x20)));
    b.append(id.v);
    if (!c.props.empty()) {
      b.number(c.props.size());
      b.append(c.props);
    }
  }
  // A chain: coder i's input is fed by coder i+1's output.
  for (size_t i = 0; i + 1 < f.coders.size(); i++) {
    // No packed stream indices follow: a chain leaves one unbound input, so its single packed
    // stream is implied.
    b.number(i);
    b.number(i + 1);
  }
}

// A folder as another archive described it: any coders, bind pairs and packed streams.
void write_copied_folder(Bytes& b, const Folder& f) {
  b.number(f.coders.size());
  for (const auto& c : f.coders) {
    // Coders other than one-in, one-out get the 0x10 flag and their stream counts.
    bool complex = c.num_in != 1 || c.num_out != 1;
    b.byte(static_cast<uint8_t>(c.id.size() | (complex ? 0x10 : 0) | (c.props.empty() ? 0 : 0x20)));
    b.append(c.id);
    if (complex) {
      b.number(c.num_in);
      b.number(c.num_out);
    }
    if (!c.props.empty()) {
      b.number(c.props.size());
      b.append(c.props);
    }
  }
  for (const auto& bp : f.bind_pairs) {
    b.number(bp.in_index);
    b.number(bp.out_index);
  }
  // Packed stream indices are listed only when there are several, as the format implies the single
  // one.
  if (f.packed_streams.size() > 1)
    for (uint64_t in : f.packed_streams) b.number(in);
}

// A copied folder contributes all its packed streams and a new one exactly one. folder_crcs adds
// each folder's CRC, which the encoded header uses; the main header carries per-file CRCs in
// SubStreamsInfo instead.
void write_streams_info(Bytes& b, uint64_t pack_pos, const std::vector<FolderRecord>& folders, bool folder_crcs) {
  b.byte(kPackInfo);
  b.number(pack_pos);
  uint64_t pack_streams = 0;
  for (const auto& f : folders) pack_streams += f.copied ? f.copied_pack_sizes.size() : 1;
  b.number(pack_streams);
  b.byte(kSize);
  for (const auto& f : folders) {
    if (!f.copied) b.number(f.pack_size);
    else
      for (uint64_t size : f.copied_pack_sizes) b.number(size);
  }
  b.byte(kEnd);
  b.byte(kUnpackInfo);
  b.byte(kFolder);
  b.number(folders.size());
  // External byte 0: the folders follow inline.
  b.byte(0);
  for (const auto& f : folders) {
    if (f.copied) write_copied_folder(b, *f.copied);
    else write_folder(b, f);
  }
  b.byte(kCodersUnpackSize);
  // One unpack size per coder output, in coder order.
  for (const auto& f : folders)
    for (uint64_t s : f.copied ? f.copied->unpack_sizes : f.unpack_sizes) b.number(s);
  if (folder_crcs) {
    b.byte(kCrc);
    b.byte(1);
    for (const auto& f : folders) b.u32(f.crc);
  }
  b.byte(kEnd);
}

// Windows FILETIME, 100 ns ticks counted from 1601, hence the epoch offset: 1 s and 500 ns after
// the Unix epoch gives 10000000 + 5 + 116444736000000000.
uint64_t filetime(const struct timespec& ts) {
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 +
         116444736000000000ull;
}

// Counts and forwards what a coder writes, so the folder knows its packed size.
class CountingWriter : public ByteWriter {
 public:
  explicit CountingWriter(ByteWriter& out) : out_(out) {}
  Status write(const uint8_t* buf, size_t n) override {
    count += n;
    return out_.write(buf, n);
  }
  uint64_t count = 0;

 private:
  ByteWriter& out_;
};

// liblzma's raw LZMA2 encoder writing into a ByteWriter.
class Lzma2Encoder {
 public:
  explicit Lzma2Encoder(ByteWriter& out) : out_(out), buf_(kChunk) {}
  ~Lzma2Encoder() { lzma_end(&strm_); }
  Status init(unsigned preset, uint64_t size_hint) {
    if (lzma_lzma_preset(&opt_, preset)) return Error::other("LZMA2 预设无效");
    // A dictionary larger than the data buys nothing and costs memory and start-up time.
    if (size_hint && size_hint < opt_.dict_size)
      opt_.dict_size = static_cast<uint32_t>(std::max<uint64_t>(size_hint, LZMA_DICT_SIZE_MIN));
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt_}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(&strm_, f) != LZMA_OK) return Error::limit("LZMA2 编码器内存不足");
    uint8_t prop = 0;
    // The single LZMA2 property byte encodes the dictionary size and becomes the coder's
    // properties.
    lzma_properties_encode(f, &prop);
    props = {prop};
    return {};
  }
  // With LZMA_RUN it returns once all input is taken; with LZMA_FINISH it loops until the stream
  // ends. Output is passed on one kChunk buffer at a time.
  Status write(const uint8_t* data, size_t n, lzma_action action) {
    strm_.next_in = data;
    strm_.avail_in = n;
    for (;;) {
      strm_.next_out = buf_.data();
      strm_.avail_out = buf_.size();
      lzma_ret r = lzma_code(&strm_, action);
      size_t out = buf_.size() - strm_.avail_out;
      if (out) VX_TRY(out_.write(buf_.data(), out));
      if (r == LZMA_STREAM_END) return {};
      if (r != LZMA_OK) return Error::other("LZMA2 编码失败");
      if (action == LZMA_RUN && strm_.avail_in == 0) return {};
    }
  }
  std::vector<uint8_t> props;

 private:
  ByteWriter& out_;
  lzma_options_lzma opt_{};
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::vector<uint8_t> buf_;
};

}  // namespace

struct Writer::Impl {
  FileWriter& out;
  WriterOptions options;
  std::optional<std::vector<uint8_t>> password;
  AesParams aes;
  // Derived once in start; every encrypted folder shares it and differs only by its IV.
  std::array<uint8_t, 32> key{};
  std::vector<FolderRecord> folders;
  std::vector<FileRecordOut> files;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kChunk);

  // LZMA2 files go through the block pipeline; its output is written here, one folder at a time.
  std::unique_ptr<Lzma2Pipeline> pipeline;
  struct Writing {
    // packed counts bytes reaching the file; plain, present only with a password, counts LZMA2
    // output entering AES.
    std::unique_ptr<CountingWriter> packed, plain;
    std::unique_ptr<AesEncryptWriter> aes;
  } writing;

  // Receives compressed blocks in order: tag = folder * 2 + (1 for the folder's end).
  Status write_block(uint64_t tag, std::vector<uint8_t>& data) {
    // The folder is tag >> 1: folder 3's blocks arrive as tag 6 and its end as tag 7.
    FolderRecord& rec = folders[static_cast<size_t>(tag >> 1)];
    if (!writing.packed) {
      // A folder's first block sets up its writers, taking the IV that pipelined_file stored in
      // the folder record.
      writing.packed = std::make_unique<CountingWriter>(out);
      if (password) {
        writing.aes = std::make_unique<AesEncryptWriter>(*writing.packed, key, rec.iv);
        writing.plain = std::make_unique<CountingWriter>(*writing.aes);
      }
    }
    ByteWriter& sink = writing.plain ? static_cast<ByteWriter&>(*writing.plain) : *writing.packed;
    if ((tag & 1) == 0) {
      // Every block is a whole LZMA2 stream; its end mark goes, one is written at the folder's end.
      if (data.empty() || data.back() != 0x00) return Error::other("LZMA2 编码失败");
      return sink.write(data.data(), data.size() - 1);
    }
    const uint8_t end = 0x00;
    // One end mark closes the joined blocks, so the folder decodes as a single LZMA2 stream.
    VX_TRY(sink.write(&end, 1));
    if (writing.aes) {
      VX_TRY(writing.aes->finish());
      // The AES coder's input size goes after the size pipelined_file inserts at the front, in
      // either order of the two.
      rec.unpack_sizes.push_back(writing.plain->count);
    }
    rec.pack_size = writing.packed->count;
    // Cleared so the next folder's first block builds fresh writers.
    writing = Writing{};
    return {};
  }

  Status pipelined_file(ByteReader& data, std::vector<uint8_t> first, uint64_t size_hint) {
    unsigned preset = std::min(options.level, 9u);
    if (!pipeline) {
      // Two blocks at a time where there are two cores; the largest presets need several
      // hundred MiB per encoder, so they keep to one.
      unsigned workers = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
      if (preset >= 8) workers = 1;
      pipeline = std::make_unique<Lzma2Pipeline>(preset, workers, options.cancel);
    }
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, preset);
    // The preset's dictionary, cut to size_hint but not below liblzma's minimum: a 300000-byte
    // hint below the preset's size gives dict 300000 and block_size 1048576.
    uint32_t dict = static_cast<uint32_t>(std::max<uint64_t>(std::min<uint64_t>(opt.dict_size, size_hint),
                                                              LZMA_DICT_SIZE_MIN));
    opt.dict_size = dict;
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t prop = 0;
    lzma_properties_encode(f, &prop);
    size_t block_size = std::max<size_t>(dict, size_t{1} << 20);

    uint64_t index = folders.size();
    FolderRecord rec;
    // Coders outermost first: LZMA2, then AES when there is a password.
    rec.coders.push_back({method::kLzma2, {prop}});
    if (password) {
      rec.iv = fresh_iv();
      AesParams params = aes;
      params.iv = rec.iv;
      rec.coders.push_back({method::kAes, aes_props(params)});
    }
    folders.push_back(std::move(rec));
    auto sink = [this](uint64_t tag, std::vector<uint8_t>& d) { return write_block(tag, d); };

    // The CRC and total begin with the chunk add_record_data has already read, which also starts
    // the first block.
    uint32_t crc = crc32_gzip_refl(0, first.data(), first.size());
    uint64_t total = first.size();
    std::vector<uint8_t> block = std::move(first);
    bool ended = false;
    while (!ended) {
      block.reserve(block_size);
      while (block.size() < block_size) {
        size_t at = block.size();
        block.resize(std::min(block_size, at + kChunk));
        auto r = data.read(block.data() + at, block.size() - at);
        if (!r) return std::move(r).error();
        block.resize(at + *r);
        // A read of 0 ends the file; the partly filled block is still submitted.
        if (*r == 0) {
          ended = true;
          break;
        }
        crc = crc32_gzip_refl(crc, block.data() + at, *r);
        total += *r;
      }
      if (!block.empty()) VX_TRY(pipeline->submit(std::move(block), dict, index * 2, sink));
      // Reassigned since its contents were moved into the pipeline.
      block = {};
    }
    // The end tag, with no data, makes write_block close the folder.
    VX_TRY(pipeline->submit({}, dict, index * 2 + 1, sink));
    FolderRecord& done = folders[static_cast<size_t>(index)];
    done.crc = crc;
    // Inserted at the front, so the order stays total then AES input size whether write_block has
    // already closed the folder or does so later.
    done.unpack_sizes.insert(done.unpack_sizes.begin(), total);
    return {};
  }

  // A fresh random IV for each folder, recorded in that folder's AES properties.
  std::array<uint8_t, 16> fresh_iv() {
    std::array<uint8_t, 16> iv{};
    RAND_bytes(iv.data(), static_cast<int>(iv.size()));
    return iv;
  }

  // Compresses (and encrypts) `data` into the archive as one folder. `first` is data already
  // read from the source; `size_hint` sizes the dictionary.
  Status write_folder_data(ByteReader& data, const uint8_t* first, size_t first_len, uint64_t size_hint,
                           FolderRecord& rec) {
    // Output runs coder, then the plain counter, then AES, then the packed counter, then the file;
    // without a password the coder writes straight to the packed counter.
    CountingWriter packed(out);
    std::unique_ptr<AesEncryptWriter> aes_out;
    CountingWriter* plain_counter = nullptr;
    std::unique_ptr<CountingWriter> after_coder;
    AesParams params = aes;
    if (password) {
      params.iv = fresh_iv();
      aes_out = std::make_unique<AesEncryptWriter>(packed, key, params.iv);
      after_coder = std::make_unique<CountingWriter>(*aes_out);
      plain_counter = after_coder.get();
    }
    ByteWriter& coder_out = after_coder ? static_cast<ByteWriter&>(*after_coder) : packed;
    uint32_t crc = 0;
    uint64_t total = 0;
    std::vector<CoderSpec> coders;
    // `first` is fed before any further read; the CRC and total are of the uncompressed data.
    auto feed_all = [&](auto&& sink) -> Status {
      const uint8_t* p = first;
      size_t n = first_len;
      for (;;) {
        if (n) {
          crc = crc32_gzip_refl(crc, p, n);
          total += n;
          VX_TRY(sink(p, n));
        }
        auto r = data.read(buf.data(), buf.size());
        if (!r) return std::move(r).error();
        if (*r == 0) return {};
        p = buf.data();
        n = *r;
      }
    };
    if (options.level == 0) {
      VX_TRY(feed_all([&](const uint8_t* p, size_t n) { return coder_out.write(p, n); }));
      // Level 0 stores the data with the Copy coder.
      coders.push_back({method::kCopy, {}});
    } else {
      Lzma2Encoder enc(coder_out);
      VX_TRY(enc.init(std::min(options.level, 9u), size_hint));
      VX_TRY(feed_all([&](const uint8_t* p, size_t n) { return enc.write(p, n, LZMA_RUN); }));
      VX_TRY(enc.write(nullptr, 0, LZMA_FINISH));
      coders.push_back({method::kLzma2, enc.props});
    }
    rec.unpack_sizes = {total};
    if (aes_out) {
      // AES writes its last block only at finish, so the packed count is read after it.
      VX_TRY(aes_out->finish());
      coders.push_back({method::kAes, aes_props(params)});
      // Unpack sizes follow the coder list: the data's size, then the coder output that AES
      // encrypted.
      rec.unpack_sizes.push_back(plain_counter->count);
    }
    rec.coders = std::move(coders);
    rec.pack_size = packed.count;
    rec.crc = crc;
    return {};
  }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::~Writer() = default;

Result<std::unique_ptr<Writer>> Writer::start(FileWriter& out, const WriterOptions& options) {
  auto impl = std::unique_ptr<Impl>(new Impl{out, options, {}, {}, {}, {}, {}});
  if (options.password) {
    impl->password = utf8_to_utf16le(*options.password);
    impl->aes.cycles_power = 19;
    impl->key = derive_key(*impl->password, impl->aes);
  }
  // Kept zeroed until finish writes the real signature header at offset 0.
  uint8_t placeholder[kSignatureHeaderSize] = {};
  VX_TRY(out.write(placeholder, sizeof placeholder));
  return std::unique_ptr<Writer>(new Writer(std::move(impl)));
}

namespace {
// `link`: the record of the symbolic link itself, whose Unix mode marks it as one.
FileRecordOut record_for(const std::string& name, const std::filesystem::path& source, bool dir, bool link = false) {
  FileRecordOut r;
  r.name = name;
  r.is_dir = dir;
  struct stat st {};
  uint32_t attrs = dir ? kAttrDirectory : kAttrArchive;
  // A link is examined itself through lstat; otherwise stat follows it. When the call fails, the
  // record has no mtime and only the base attribute.
  if ((link ? ::lstat(source.c_str(), &st) : ::stat(source.c_str(), &st)) == 0) {
    r.mtime = filetime(st.st_mtim);
    // Read-only when no one has write permission.
    if ((st.st_mode & 0222) == 0) attrs |= kAttrReadOnly;
    // Mode 0100644 (0x81A4) on a file gives 0x20 | 0x8000 | 0x81A40000.
    attrs |= kAttrUnixExtension | (static_cast<uint32_t>(st.st_mode & 0xFFFF) << 16);
  }
  r.attributes = attrs;
  return r;
}
}  // namespace

namespace {
// A file entry's data as one new block (none for an empty file), then its record.
Status add_record_data(Writer::Impl& w, FileRecordOut rec, uint64_t size_hint, ByteReader& data) {
  // An empty file has no stream at all; look at the first chunk to know.
  std::vector<uint8_t> first(kChunk);
  size_t got = 0;
  // Short reads are repeated until the chunk is full or the data ends.
  while (got < first.size()) {
    auto r = data.read(first.data() + got, first.size() - got);
    if (!r) return std::move(r).error();
    if (*r == 0) break;
    got += *r;
  }
  if (got > 0) {
    uint64_t hint = size_hint;
    // Data ending inside the first chunk has an exact size, which replaces the hint.
    if (got < first.size()) hint = got;
    // Stored data is written at once; compressed data goes through the pipeline.
    if (w.options.level == 0) {
      FolderRecord folder;
      VX_TRY(w.write_folder_data(data, first.data(), got, hint, folder));
      w.folders.push_back(std::move(folder));
    } else {
      first.resize(got);
      VX_TRY(w.pipelined_file(data, std::move(first), hint));
    }
    rec.has_stream = true;
  }
  w.files.push_back(std::move(rec));
  return {};
}
}  // namespace

Status Writer::add_folder(const std::string& name, const std::filesystem::path& source) {
  impl_->files.push_back(record_for(name, source, true));
  return {};
}

Status Writer::add_file(const std::string& name, const std::filesystem::path& source, ByteReader& data) {
  struct stat st {};
  // A failed stat gives a size hint of 0.
  uint64_t size = ::stat(source.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return add_record_data(*impl_, record_for(name, source, false), size, data);
}

Status Writer::add_link(const std::string& name, const std::filesystem::path& source, const std::string& target) {
  // The link's target text is stored as its data.
  MemoryReader data(target);
  return add_record_data(*impl_, record_for(name, source, false, /*link=*/true), target.size(), data);
}

namespace {
FileRecordOut carried(const FileRecord& meta) {
  FileRecordOut r;
  r.name = meta.name;
  r.is_dir = meta.is_dir;
  r.mtime = meta.mtime;
  // A missing attribute becomes the directory or archive attribute.
  r.attributes = meta.attributes.value_or(meta.is_dir ? kAttrDirectory : kAttrArchive);
  return r;
}
}  // namespace

Status Writer::add_file(const FileRecord& meta, ByteReader& data) {
  return add_record_data(*impl_, carried(meta), meta.size, data);
}

Status Writer::add_empty(const FileRecord& meta) {
  impl_->files.push_back(carried(meta));
  return {};
}

Status Writer::copy_folder(const Folder& folder, const std::vector<uint64_t>& pack_sizes, const RandomAccessFile& source,
                           uint64_t offset, const CancelFlag& cancel, const std::function<void(uint64_t)>& on_bytes,
                           const std::vector<FileRecord>& members) {
  Impl& w = *impl_;
  // Blocks still in the compression pipeline go first: the archive's data stays in folder order.
  if (w.pipeline) {
    VX_TRY(w.pipeline->drain([&w](uint64_t tag, std::vector<uint8_t>& d) { return w.write_block(tag, d); }));
    // A later compressed file starts a new pipeline.
    w.pipeline.reset();
  }
  FolderRecord rec;
  rec.copied = folder;
  rec.copied_pack_sizes = pack_sizes;
  uint64_t expected = 0;
  for (uint64_t size : pack_sizes) expected += size;
  auto copied = copy_range(source, offset, expected, w.out, cancel, on_bytes);
  if (!copied) return std::move(copied).error();
  // A source ending before the block's packed bytes are all copied leaves the block incomplete,
  // and the copy fails as corrupt.
  if (*copied != expected) return Error::corrupt("unexpected end of data");
  for (const FileRecord& m : members) {
    // Each member's size and CRC are kept for SubStreamsInfo; all members must have data, in block
    // order.
    rec.sub_sizes.push_back(m.size);
    rec.sub_crcs.push_back(m.crc);
    FileRecordOut out = carried(m);
    out.has_stream = true;
    w.files.push_back(std::move(out));
  }
  w.folders.push_back(std::move(rec));
  return {};
}

Status Writer::finish() {
  Impl& w = *impl_;
  if (w.pipeline) {
    VX_TRY(w.pipeline->drain([&w](uint64_t tag, std::vector<uint8_t>& d) { return w.write_block(tag, d); }));
    w.pipeline.reset();
  }
  Bytes h;
  h.byte(kHeader);
  // With no folders, MainStreamsInfo is left out entirely.
  if (!w.folders.empty()) {
    h.byte(kMainStreamsInfo);
    write_streams_info(h, 0, w.folders, false);
    h.byte(kSubStreamsInfo);
    bool several = false;
    for (const auto& f : w.folders) several |= f.substreams() != 1;
    // NumUnpackStream is written only when a folder holds other than one file.
    if (several) {
      h.byte(kNumUnpackStream);
      for (const auto& f : w.folders) h.number(f.substreams());
      h.byte(kSize);
      // Each folder's last size is left out, since it follows from the folder's unpack size.
      for (const auto& f : w.folders)
        for (size_t i = 0; i + 1 < f.sub_sizes.size(); i++) h.number(f.sub_sizes[i]);
    }
    std::vector<std::optional<uint32_t>> crcs;
    for (const auto& f : w.folders) {
      // CRCs in file order: one per new folder, then each copied folder's members.
      if (!f.copied) crcs.push_back(f.crc);
      else crcs.insert(crcs.end(), f.sub_crcs.begin(), f.sub_crcs.end());
    }
    bool all = true;
    std::vector<bool> defined;
    for (const auto& c : crcs) {
      defined.push_back(c.has_value());
      all &= c.has_value();
    }
    h.byte(kCrc);
    h.byte(all ? 1 : 0);
    if (!all) h.bits(defined);
    for (const auto& c : crcs)
      if (c) h.u32(*c);
    h.byte(kEnd);
    h.byte(kEnd);
  }
  if (!w.files.empty()) {
    h.byte(kFilesInfo);
    h.number(w.files.size());
    std::vector<bool> empty_stream, empty_file;
    bool any_empty = false;
    for (const auto& f : w.files) {
      // Every entry gets an EmptyStream bit, but EmptyFile bits exist only for the entries without
      // data, in the same order.
      empty_stream.push_back(!f.has_stream);
      if (!f.has_stream) {
        any_empty = true;
        empty_file.push_back(!f.is_dir);
      }
    }
    if (any_empty) {
      Bytes b;
      b.bits(empty_stream);
      h.property(kEmptyStream, b);
      bool any_file = false;
      for (bool x : empty_file) any_file |= x;
      if (any_file) {
        Bytes e;
        e.bits(empty_file);
        h.property(kEmptyFile, e);
      }
    }
    Bytes names;
    // External byte 0, then each name in UTF-16LE with a two-byte terminator.
    names.byte(0);
    for (const auto& f : w.files) {
      names.append(utf8_to_utf16le(f.name));
      names.byte(0);
      names.byte(0);
    }
    h.property(kName, names);
    Bytes times;
    std::vector<bool> defined;
    bool all = true;
    for (const auto& f : w.files) {
      defined.push_back(f.mtime.has_value());
      all &= f.mtime.has_value();
    }
    // 1 when every entry has a time; otherwise a bit vector, and only the defined times follow.
    times.byte(all ? 1 : 0);
    if (!all) times.bits(defined);
    times.byte(0);
    for (const auto& f : w.files)
      if (f.mtime) times.u64(*f.mtime);
    h.property(kMTime, times);
    Bytes attrs;
    // All attributes defined, not external.
    attrs.byte(1);
    attrs.byte(0);
    for (const auto& f : w.files) attrs.u32(f.attributes);
    h.property(kWinAttributes, attrs);
    h.byte(kEnd);
  }
  h.byte(kEnd);

  // The header goes packed (LZMA2, and AES with a password) behind a small encoded header.
  uint64_t header_pack_pos = w.out.position() - kSignatureHeaderSize;
  FolderRecord hf;
  struct VecReader : ByteReader {
    const std::vector<uint8_t>& v;
    size_t pos = 0;
    explicit VecReader(const std::vector<uint8_t>& b) : v(b) {}
    Result<size_t> read(uint8_t* buf, size_t n) override {
      n = std::min(n, v.size() - pos);
      std::memcpy(buf, v.data() + pos, n);
      pos += n;
      return n;
    }
  } src(h.v);
  unsigned saved_level = w.options.level;
  // The saved level and password are put back before the status is checked, so a failure leaves
  // them restored too.
  w.options.level = 5;  // the header is always packed, even for stored archives
  auto saved_password = w.password;
  // The header is encrypted only when asked, even if the data was.
  if (!w.options.encrypt_header) w.password.reset();
  Status st = w.write_folder_data(src, nullptr, 0, h.v.size(), hf);
  w.options.level = saved_level;
  w.password = std::move(saved_password);
  VX_TRY(st);
  Bytes e;
  e.byte(kEncodedHeader);
  std::vector<FolderRecord> one{hf};
  write_streams_info(e, header_pack_pos, one, true);
  e.byte(kEnd);

  // Where the encoded header starts, relative to the end of the signature header.
  uint64_t next_offset = w.out.position() - kSignatureHeaderSize;
  VX_TRY(w.out.write(e.v.data(), e.v.size()));

  uint8_t sh[kSignatureHeaderSize] = {};
  std::memcpy(sh, kSignature, 6);
  sh[6] = 0;
  // Format version 0.4.
  sh[7] = 4;
  Bytes tail;
  tail.u64(next_offset);
  tail.u64(e.v.size());
  tail.u32(crc32_gzip_refl(0, e.v.data(), e.v.size()));
  // Bytes 12 to 31: the encoded header's offset, size and CRC.
  std::memcpy(sh + 12, tail.v.data(), 20);
  // The start header CRC covers those 20 bytes and goes into bytes 8 to 11.
  uint32_t start_crc = crc32_gzip_refl(0, sh + 12, 20);
  for (int i = 0; i < 4; i++) sh[8 + i] = static_cast<uint8_t>(start_crc >> (8 * i));
  return w.out.write_at(0, sh, sizeof sh);
}

}  // namespace vellox::sevenz
