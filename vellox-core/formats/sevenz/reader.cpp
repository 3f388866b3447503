#include "formats/sevenz/reader.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <deque>

#include "formats/sevenz/coders.h"
#include "platform/ordered_pool.h"
#include "input/read_ahead.h"

namespace vellox::sevenz {

using K = ReaderError::Kind;

namespace {

ReaderError corrupt(std::string what) { return ReaderError::of(K::corrupt, "7z 头部损坏：" + what); }

// What a header can need for an archive of a given size. Headers pack well: a hundred thousand
// empty files with numbered names make a 22 KB archive whose header unpacks 170 times larger,
// 4.4 entries per archive byte. The bounds leave a wide margin over that, and refuse the packed
// header of a few kilobytes that unpacks to gigabytes or declares millions of entries.
constexpr uint64_t kHeaderExpansion = 1024;        // unpacked header bytes per archive byte
constexpr uint64_t kEntriesPerArchiveByte = 32;
constexpr uint64_t kHeaderFloor = uint64_t{1} << 20;  // what even a tiny archive may unpack to
constexpr uint64_t kEntriesFloor = 65536;

// The largest folder decoded whole ahead of its turn.
constexpr uint64_t kAheadAtMost = uint64_t{32} << 20;
// Small folders (one file each in a non-solid archive) go to the worker in batches of about this
// much data, so handing over costs one wake-up per batch instead of one per file.
constexpr uint64_t kAheadBatch = uint64_t{2} << 20;
constexpr size_t kAheadBatchFolders = 256;
// What the batches in the workers' hands hold together, at most (one batch is always allowed).
constexpr uint64_t kAheadInFlight = uint64_t{64} << 20;

uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Reads a whole stream of a known size into memory, growing with the data rather than trusting
// the size up front.
ReadResult<std::vector<uint8_t>> read_all(ByteReader& in, uint64_t size, bool encrypted) {
  std::vector<uint8_t> out;
  uint8_t buf[kChunk];
  while (out.size() < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - out.size()));
    auto r = in.read(buf, want);
    if (!r) return from_engine_error(r.error(), encrypted);
    if (*r == 0) return encrypted ? ReaderError::of(K::maybe_bad_password) : corrupt("编码头数据提前结束");
    out.insert(out.end(), buf, buf + *r);
  }
  return out;
}

}  // namespace

// The data of one entry: a window of its folder's stream, decoded on first read.
class EntryStream : public ByteReader {
 public:
  // The folders after the current one, decoded whole on the workers while it is read and written
  // (7z's solid blocks and non-solid entries are independent): a batch per worker in the pool,
  // one taken. Dropped with the walk. A folder that failed ahead is nullopt, and is opened again
  // in its turn so its failure is told there.
  struct Ahead {
    using Batch = std::vector<std::optional<std::vector<uint8_t>>>;
    struct InPool {
      size_t first;    // the batch's first folder
      uint64_t bytes;  // what it holds decoded
    };
    OrderedPool<Batch> pool;
    std::deque<InPool> in_pool;  // the batches in the pool, oldest first
    uint64_t in_flight = 0;      // their bytes together
    size_t taken_first = 0;  // the folders of `taken`: [taken_first, taken_first + taken.size())
    Batch taken;
    size_t next = 0;  // the first folder not handed to the worker yet
  };
  struct Folder {
    int64_t index = -1;
    std::unique_ptr<ByteReader> stream;
    uint64_t pos = 0;
    std::unique_ptr<Ahead> ahead;
    // Where a folder's stream failed: entries at or past that point fail alike, without decoding
    // the folder again up to it for each (a walk that goes on past damaged entries).
    struct Broken {
      int64_t index = -1;
      uint64_t at = 0;
      ReaderError error;
    };
    std::optional<Broken> broken;
  };
  EntryStream(Reader& r, Folder& folder, size_t file) : r_(r), folder_(folder), file_(file) {
    const auto& rec = r.header_.files[file];
    size_ = rec.has_stream ? rec.size : 0;
  }

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (failure_) return to_engine_error(*failure_);
    if (done_ == size_ || n == 0) {
      if (done_ == size_) {
        auto bad = finish();
        if (bad) return to_engine_error(*bad);
      }
      return size_t{0};
    }
    auto ready = position();
    if (ready) return to_engine_error(*ready);
    if (n > size_ - done_) n = static_cast<size_t>(size_ - done_);
    auto got = folder_.stream->read(buf, n);
    if (!got) return to_engine_error(*broke(from_engine_error(got.error(), encrypted())));
    if (*got == 0) return to_engine_error(*broke(ReaderError::of(K::corrupt, "数据提前结束")));
    crc_ = crc32_gzip_refl(crc_, buf, *got);
    done_ += *got;
    folder_.pos += *got;
    return got;
  }

  const std::optional<ReaderError>& failure() const { return failure_; }

 private:
  bool encrypted() const { return r_.encrypted(file_); }
  std::optional<ReaderError> fail(ReaderError e) {
    failure_ = std::move(e);
    folder_.stream.reset();
    folder_.index = -1;
    return failure_;
  }
  std::optional<ReaderError> broke(ReaderError e) {
    folder_.broken = Folder::Broken{folder_.index, folder_.pos, e};
    return fail(std::move(e));
  }
  // Opens the folder when needed and skips what earlier entries left unread.
  std::optional<ReaderError> position() {
    const auto& place = r_.places_[file_];
    uint64_t target = place.offset + done_;
    if (folder_.broken && folder_.broken->index == place.folder && target >= folder_.broken->at)
      return fail(folder_.broken->error);
    if (folder_.index != place.folder || !folder_.stream || folder_.pos > target) {
      folder_.stream.reset();
      if (auto decoded = take_ahead(static_cast<size_t>(place.folder)))
        folder_.stream = std::make_unique<MemoryReader>(std::move(*decoded));
      const auto& f = r_.header_.streams.folders[static_cast<size_t>(place.folder)];
      if (!folder_.stream) {
        auto s = open_folder(f, r_.decode_context());
        if (!s) return fail(s.error());
        // A large folder decodes on another core while this one checks and writes its entries.
        folder_.stream = f.unpack_size() >= kReadAheadWorthFrom ? read_ahead(std::move(*s)) : std::move(*s);
      }
      folder_.index = place.folder;
      folder_.pos = 0;
      decode_next_ahead();
    }
    uint8_t skip[kChunk];
    while (folder_.pos < target) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof skip, target - folder_.pos));
      auto got = folder_.stream->read(skip, want);
      if (!got) return broke(from_engine_error(got.error(), encrypted()));
      if (*got == 0) return broke(ReaderError::of(K::corrupt, "数据提前结束"));
      folder_.pos += *got;
    }
    return std::nullopt;
  }
  // The folder's bytes when the worker decoded them ahead (and they decoded).
  std::optional<std::vector<uint8_t>> take_ahead(size_t folder) {
    Ahead* a = folder_.ahead.get();
    if (!a) return std::nullopt;
    // A batch the walk has reached is taken even when it went past it (entries left unread).
    while (!a->in_pool.empty() && folder >= a->in_pool.front().first) {
      a->taken = a->pool.take();
      a->taken_first = a->in_pool.front().first;
      a->in_flight -= a->in_pool.front().bytes;
      a->in_pool.pop_front();
    }
    if (folder < a->taken_first || folder >= a->taken_first + a->taken.size()) return std::nullopt;
    return std::exchange(a->taken[folder - a->taken_first], std::nullopt);
  }
  // Keeps every worker decoding the folders after the current one, as long as they are small
  // enough to hold.
  void decode_next_ahead() {
    const auto& folders = r_.header_.streams.folders;
    if (OrderedPool<int>::default_workers() < 2) return;
    if (!folder_.ahead) folder_.ahead = std::make_unique<Ahead>();
    Ahead& a = *folder_.ahead;
    a.next = std::max(a.next, static_cast<size_t>(folder_.index) + 1);
    while (a.pool.pending() < a.pool.workers() && a.next < folders.size() &&
           folders[a.next].unpack_size() <= kAheadAtMost) {
      const size_t first = a.next;
      size_t end = first;
      uint64_t bytes = 0;
      while (end < folders.size() && end - first < kAheadBatchFolders && bytes < kAheadBatch &&
             folders[end].unpack_size() <= kAheadAtMost - bytes)
        bytes += folders[end++].unpack_size();
      if (a.in_flight > 0 && a.in_flight + bytes > kAheadInFlight) return;
      a.in_pool.push_back({first, bytes});
      a.in_flight += bytes;
      a.next = end;
      const Reader& r = r_;
      a.pool.submit([&r, first, end] {
        Ahead::Batch batch;
        for (size_t i = first; i < end; i++) batch.push_back(decode_whole(r, r.header_.streams.folders[i]));
        return batch;
      });
    }
  }
  static std::optional<std::vector<uint8_t>> decode_whole(const Reader& r, const sevenz::Folder& f) {
    auto s = open_folder(f, r.decode_context());
    if (!s) return std::nullopt;
    std::vector<uint8_t> bytes(f.unpack_size());
    if (!(*s)->read_exact(bytes.data(), bytes.size())) return std::nullopt;
    uint8_t extra;
    auto more = (*s)->read(&extra, 1);
    if (!more || *more != 0) return std::nullopt;
    return bytes;
  }
  std::optional<ReaderError> finish() {
    if (checked_) return std::nullopt;
    checked_ = true;
    const auto& rec = r_.header_.files[file_];
    if (rec.has_stream && rec.crc && *rec.crc != crc_) {
      if (encrypted()) return fail(ReaderError::of(K::maybe_bad_password));
      return fail(ReaderError::of(K::corrupt, "CRC 校验失败：" + rec.name));
    }
    return std::nullopt;
  }

  Reader& r_;
  Folder& folder_;
  size_t file_;
  uint64_t size_ = 0, done_ = 0;
  uint32_t crc_ = 0;
  bool checked_ = false;
  std::optional<ReaderError> failure_;
};

Reader::Reader(RandomAccessFile file, ReaderOptions options) : file_(std::move(file)), options_(std::move(options)) {
  if (options_.password) password_utf16_ = utf8_to_utf16le(*options_.password);
}

bool Reader::encrypted(size_t i) const {
  const auto& p = places_[i];
  return p.folder >= 0 && header_.streams.folders[static_cast<size_t>(p.folder)].encrypted();
}

uint64_t Reader::compressed_size(size_t i) const {
  const auto& p = places_[i];
  if (p.folder < 0 || folder_first_file_[static_cast<size_t>(p.folder)] != i) return 0;
  const auto& f = header_.streams.folders[static_cast<size_t>(p.folder)];
  uint64_t sum = 0;
  for (size_t k = 0; k < f.packed_streams.size(); k++) sum += header_.streams.pack_sizes[f.first_pack_stream + k];
  return sum;
}

std::vector<uint64_t> Reader::pack_offsets(const StreamsInfo& s) const {
  std::vector<uint64_t> out;
  uint64_t pos = kSignatureHeaderSize + s.pack_pos;
  for (uint64_t size : s.pack_sizes) {
    out.push_back(pos);
    pos = pos + size < pos ? ~uint64_t{0} : pos + size;  // saturate; the bounds check refuses it
  }
  return out;
}

ReadResult<std::vector<uint8_t>> Reader::decode_header(const StreamsInfo& s) {
  auto offsets = pack_offsets(s);
  const uint64_t bound = std::max(kHeaderFloor, saturating_mul(file_.size(), kHeaderExpansion));
  uint64_t total = 0;
  for (const auto& f : s.folders) {
    total += std::min(f.unpack_size(), bound + 1);
    if (total > bound)
      return ReaderError::of(K::memory_limit, "7z 头部解压后超过 " + std::to_string(bound) + " 字节，超出压缩包大小所能容纳的上限");
  }
  std::vector<uint8_t> out;
  for (const auto& f : s.folders) {
    DecodeContext ctx{file_, offsets, s.pack_sizes, password_utf16_, options_.memory_cap};
    uint64_t size = f.unpack_size();
    if (size > options_.memory_cap) return ReaderError::of(K::memory_limit, "头部过大");
    auto stream = open_folder(f, ctx);
    if (!stream) return stream.error();
    auto data = read_all(**stream, size, f.encrypted());
    if (!data) return data.error();
    if (f.crc && crc32_gzip_refl(0, data->data(), data->size()) != *f.crc)
      return f.encrypted() ? ReaderError::of(K::maybe_bad_password) : corrupt("编码头 CRC 不符");
    out.insert(out.end(), data->begin(), data->end());
  }
  return out;
}

ReadResult<std::unique_ptr<Reader>> Reader::open_read(const ArchiveSource& source, const ReaderOptions& options) {
  auto file = source.open();
  if (!file) return ReaderError::of(K::io, file.error().text());
  auto reader = std::make_unique<Reader>(std::move(*file), options);
  Reader& r = *reader;

  uint8_t sig[kSignatureHeaderSize];
  if (!r.file_.read_exact_at(0, sig, sizeof sig)) return ReaderError::of(K::corrupt, "不是完整的 7z 压缩包");
  ReaderError err;
  auto start = parse_start_header(std::span<const uint8_t, kSignatureHeaderSize>(sig), err);
  if (!start) return err;
  uint64_t avail = r.file_.size() - kSignatureHeaderSize;
  if (start->next_offset > avail || start->next_size > avail - start->next_offset)
    return ReaderError::of(K::corrupt, "7z 压缩包不完整（可能缺少分卷或已被截断）");
  if (start->next_size == 0) return reader;  // an empty archive
  if (start->next_size > r.options_.memory_cap) return ReaderError::of(K::memory_limit, "头部过大");

  std::vector<uint8_t> bytes(static_cast<size_t>(start->next_size));
  auto st = r.file_.read_exact_at(kSignatureHeaderSize + start->next_offset, bytes.data(), bytes.size());
  if (!st) return from_engine_error(st.error(), false);
  if (crc32_gzip_refl(0, bytes.data(), bytes.size()) != start->next_crc) return corrupt("头部 CRC 不符");

  // A header may be packed (and encrypted); packing it twice is legal but pointless, so a few
  // rounds are plenty and a longer chain is refused.
  for (int round = 0;; round++) {
    auto parsed = parse_header(bytes, std::max(kEntriesFloor, saturating_mul(r.file_.size(), kEntriesPerArchiveByte)));
    if (!parsed) return parsed.error();
    if (!parsed->encoded) {
      r.header_ = std::move(parsed->header);
      break;
    }
    if (round == 4) return corrupt("编码头嵌套过深");
    for (const auto& f : parsed->packed.folders) r.header_encrypted_ |= f.encrypted();
    auto decoded = r.decode_header(parsed->packed);
    if (!decoded) return decoded.error();
    bytes = std::move(*decoded);
  }
  if (auto bad = r.load(r.header_.streams)) return *bad;
  if (!r.header_.has_names) {
    // As 7-Zip does: nameless entries take the archive's name without its extension.
    std::string stem = path_text(source.name.stem());
    for (auto& f : r.header_.files) f.name = stem;
  }
  return reader;
}

Result<std::unique_ptr<Reader>> Reader::open(const ArchiveSource& source, const ReaderOptions& options) {
  auto r = open_read(source, options);
  if (r) return std::move(*r);
  // Failing to open or read the file at all is the file system's error, not a damaged archive.
  if (r.error().kind == K::io) return Error::io(IoError{0, r.error().text});
  return to_engine_error(r.error());
}

std::optional<ReaderError> Reader::load(StreamsInfo& s) {
  offsets_ = pack_offsets(s);
  for (size_t i = 0; i < s.pack_sizes.size(); i++)
    if (offsets_[i] > file_.size() || s.pack_sizes[i] > file_.size() - offsets_[i])
      return ReaderError::of(K::corrupt, "7z 压缩包不完整（数据超出文件末尾）");
  places_.assign(header_.files.size(), Place{});
  folder_first_file_.assign(s.folders.size(), ~uint64_t{0});
  size_t next_folder = 0, cur = 0;
  uint64_t left = 0, offset = 0;
  for (size_t i = 0; i < header_.files.size(); i++) {
    const auto& f = header_.files[i];
    if (!f.has_stream) continue;
    while (left == 0) {  // folders without substreams hold no file
      if (next_folder >= s.folders.size()) return corrupt("文件数与数据块不符");
      cur = next_folder++;
      left = s.folders[cur].num_substreams;
      offset = 0;
    }
    places_[i] = Place{static_cast<int64_t>(cur), offset};
    if (folder_first_file_[cur] == ~uint64_t{0}) folder_first_file_[cur] = i;
    offset += f.size;
    left--;
  }
  return std::nullopt;
}

DecodeContext Reader::decode_context() const {
  return DecodeContext{file_, offsets_, header_.streams.pack_sizes, password_utf16_, options_.memory_cap};
}

struct Reader::Tape::State {
  explicit State(Reader& r) : reader(r) {}
  Reader& reader;
  EntryStream::Folder folder;
  std::optional<EntryStream> current;
};

Reader::Tape::Tape(Reader& reader) : state_(std::make_unique<State>(reader)) {}
Reader::Tape::~Tape() = default;

ByteReader& Reader::Tape::data(size_t i) {
  state_->current.reset();
  return state_->current.emplace(state_->reader, state_->folder, i);
}

Status Reader::walk(const Visit& visit, const Failed& failed) {
  EntryStream::Folder folder;
  for (size_t i = 0; i < header_.files.size(); i++) {
    EntryStream data(*this, folder, i);
    Status st = visit(i, header_.files[i], data);
    if (data.failure()) {
      if (!failed) return to_engine_error(*data.failure());
      VX_TRY(failed(i, header_.files[i], to_engine_error(*data.failure())));
      continue;
    }
    if (!st) return st;
  }
  return {};
}

}  // namespace vellox::sevenz
