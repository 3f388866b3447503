// Updating a 7z archive: blocks whose entries all stay are copied still packed (and still
// encrypted), with renamed entries changed in the header only; a block that loses an entry is
// unpacked and its remaining entries packed again; new files go into new blocks. An archive
// whose header was encrypted gets an encrypted header again.

#include "formats/sevenz/reader.h"
#include "formats/sevenz/writer.h"
#include "platform/temp_output.h"
#include "update/update.h"
#include "util.h"

namespace vellox::editing {

namespace {

using sevenz::FileRecord;
using sevenz::Reader;

// Reads the smallest encrypted entry through, so a wrong password is found before new files
// would be encrypted with it.
Status check_password(Reader& reader) {
  // The probe is the encrypted entry with the smallest size; on a tie the earliest one is kept,
  // because only a strictly smaller size replaces it.
  const auto& files = reader.header().files;
  std::optional<size_t> probe;
  for (size_t i = 0; i < files.size(); ++i)
    if (reader.encrypted(i) && (!probe || files[i].size < files[*probe].size)) probe = i;
  // With no encrypted entry there is nothing to check, and the status is empty.
  if (!probe) return {};
  std::vector<uint8_t> buf(kChunk);
  // The walk visits every entry in archive order, but only the probe's data is read, to its end;
  // the others return at once and their data goes unread. A wrong password then shows up as the
  // reader's data or CRC error, which becomes the walk's result.
  auto bad = reader.walk([&](size_t index, const FileRecord&, ByteReader& data) -> Status {
    if (index != *probe) return {};
    for (;;) {
      auto got = data.read(buf.data(), buf.size());
      if (!got) return std::move(got).error();
      if (*got == 0) return {};
    }
  });
  return bad;
}

}  // namespace

Result<Summary> sevenz(const std::filesystem::path& archive, const UpdateOptions& options, const Plan& plan,
                       const CancelFlag& cancel, const ProgressSink& progress) {
  sevenz::ReaderOptions read_options;
  read_options.password = options.password;
  auto opened = Reader::open(archive, read_options);
  if (!opened) return std::move(opened).error();
  Reader& reader = **opened;
  const auto& files = reader.header().files;
  const auto& streams = reader.header().streams;

  // The entries of each block, in archive order; entries without data belong to no block and are
  // left out.
  std::vector<std::vector<size_t>> members(streams.folders.size());
  for (size_t i = 0; i < files.size(); ++i)
    if (reader.folder_of(i) >= 0) members[static_cast<size_t>(reader.folder_of(i))].push_back(i);
  // A block is unpacked and packed again when any one of its entries is dropped; otherwise it is
  // copied as it stands.
  std::vector<bool> repack(streams.folders.size(), false);
  bool any_encrypted = false;
  for (size_t f = 0; f < members.size(); ++f) {
    any_encrypted |= streams.folders[f].encrypted();
    for (size_t i : members[f]) repack[f] = repack[f] || plan.drops(i);
  }
  Summary summary;
  summary.warnings = plan.warnings();
  // The probe runs only when new files would be encrypted with the given password, the archive
  // holds encrypted data, and its header was not encrypted.
  if (options.password && any_encrypted && !reader.header_encrypted() && plan.added_files() > 0)
    VX_TRY(check_password(reader));
  // Without a password, added files go in unencrypted next to encrypted ones, and the summary
  // warns of it.
  if (any_encrypted && !options.password && plan.added_files() > 0)
    summary.warnings.push_back("没有提供密码，新加入的文件未加密");

  // Repacked entries count their unpacked size, since their data passes through the writer. Copied
  // entries count compressed_size, which puts a block's whole packed size on its first entry, so a
  // copied block of three files counts once.
  uint64_t files_total = plan.added_files(), bytes_total = plan.added_bytes();
  for (size_t i = 0; i < files.size(); ++i) {
    if (plan.drops(i) || files[i].is_dir) continue;
    files_total += 1;
    bytes_total += reader.folder_of(i) >= 0 && repack[static_cast<size_t>(reader.folder_of(i))] ? files[i].size
                                                                                                 : reader.compressed_size(i);
  }
  UpdateProgress counts(progress, files_total, bytes_total);

  // The new archive is written to a temporary output that replaces `archive` only at commit.
  auto temp = TempOutput::replacing(archive);
  if (!temp) return std::move(temp).error();
  // From here every failure drops `temp`, and with it the new archive.
  sevenz::WriterOptions write_options;
  write_options.level = options.level;
  write_options.password = options.password;
  // The new archive encrypts its header exactly when the old one did.
  write_options.encrypt_header = reader.header_encrypted();
  write_options.cancel = &cancel;
  auto writer = sevenz::Writer::start(temp->file(), write_options);
  if (!writer) return std::move(writer).error();

  // An entry's record with the plan's new name applied, if it has one.
  auto carried = [&](size_t i) {
    FileRecord meta = files[i];
    if (const std::string* moved = plan.new_path(i)) meta.name = *moved;
    return meta;
  };
  std::optional<Error> failed;
  auto visit = [&](size_t index, const FileRecord& file, ByteReader& data) -> Status {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    // Dropped and anti entries leave nothing in the new archive.
    if (plan.drops(index) || file.is_anti) return {};
    FileRecord meta = carried(index);
    int64_t folder = reader.folder_of(index);
    if (folder < 0) return (*writer)->add_empty(meta);
    const auto& group = members[static_cast<size_t>(folder)];
    // The entry's data is read through and compressed into a new block of its own.
    if (repack[static_cast<size_t>(folder)]) {
      CountingReader counting(data, cancel, [&](uint64_t n) { counts.bytes(meta.name, n); });
      VX_TRY((*writer)->add_file(meta, counting));
      counts.file_done(meta.name);
      return {};
    }
    // The block's first entry copies the whole block, with every member's record in block order;
    // the later members then return without reading their data.
    if (index != group.front()) return {};  // copied with its block
    const sevenz::Folder& f = streams.folders[static_cast<size_t>(folder)];
    // The slice of pack sizes belonging to this block's packed streams.
    std::vector<uint64_t> pack_sizes(streams.pack_sizes.begin() + static_cast<ptrdiff_t>(f.first_pack_stream),
                                     streams.pack_sizes.begin() + static_cast<ptrdiff_t>(f.first_pack_stream + f.packed_streams.size()));
    std::vector<FileRecord> block;
    for (size_t i : group) block.push_back(carried(i));
    VX_TRY((*writer)->copy_folder(f, pack_sizes, reader.file(), reader.pack_offset(f.first_pack_stream), cancel,
                                  [&](uint64_t n) { counts.bytes(meta.name, n); }, block));
    for (const FileRecord& m : block) counts.file_done(m.name);
    return {};
  };
  // The visitor's own error is kept aside and returned ahead of the walk's result.
  auto walked = reader.walk([&](size_t index, const FileRecord& file, ByteReader& data) -> Status {
    Status st = visit(index, file, data);
    if (!st) failed = st.error();
    return st;
  });
  if (failed) return *failed;
  if (!walked) return std::move(walked).error();

  // New items follow the kept entries, in plan order; only these count toward the summary's files
  // and bytes.
  for (const NewItem& item : plan.added()) {
    if (cancel.load(std::memory_order_relaxed)) return Error::cancelled();
    if (item.is_dir) {
      VX_TRY((*writer)->add_folder(item.path, item.source));
      continue;
    }
    if (item.link_target) {
      VX_TRY((*writer)->add_link(item.path, item.source, *item.link_target));
      continue;
    }
    auto in = FileReader::open(item.source);
    if (!in) return std::move(in).error();
    uint64_t written = 0;
    CountingReader counting(*in, cancel, [&](uint64_t n) {
      written += n;
      counts.bytes(item.path, n);
    });
    if (auto added = (*writer)->add_file(item.path, item.source, counting); !added) return std::move(added).error();
    counts.file_done(item.path);
    summary.files += 1;
    summary.bytes += written;
  }
  VX_TRY((*writer)->finish());
  // The writer refers to temp's file, so it is destroyed before temp is moved into the commit.
  writer->reset();
  VX_TRY(TempOutput::commit(std::move(temp).value(), cancel));
  return summary;
}

}  // namespace vellox::editing
