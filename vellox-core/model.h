// The engine's records and its one error type. Every engine operation returns a Result:
// either its value or exactly one Error; nothing is thrown out of the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellox {

enum class Format : uint8_t {
  zip, sevenz, tar, tar_gz, tar_bz2, tar_xz, tar_zst, gz, bz2, xz, zst, rar,
  // Read only: tar inside, or one file compressed by, LZMA-alone, Unix compress, lzip and LZ4.
  tar_lzma, tar_z, tar_lz, tar_lz4, lzma, z, lz, lz4,
  // Read only, through libarchive: disc images, cabinets, LHA, cpio, ar (and .deb), RPM, XAR.
  iso, cab, lha, cpio, ar, rpm, xar,
  unknown
};

// "zip", "7z", …, "unknown": the word used in answers.
std::string_view format_word(Format f);
// One compressed file, no archive inside: gz, bz2, xz, zst, lzma, Z, lz, lz4.
bool is_single_stream(Format f);
// The label used in "暂不支持创建 {} 格式" ("TAR", "RAR", "未知", …).
std::string_view format_label(Format f);

// cp437 reads bytes as windows-1252 (the long-standing choice); ibm437 is the real DOS code page.
// ibm850, windows1250 and windows1252 are only ever guessed, never asked for.
enum class Charset : uint8_t {
  autodetect, utf8, gbk, shiftjis, big5, cp437, ibm437, cp866, windows1251, koi8r, eucjp, euckr,
  ibm850, windows1250, windows1252
};

enum class OverwritePolicy : uint8_t { unspecified, overwrite, skip, rename };

struct Entry {
  uint64_t index = 0;
  std::string path;
  std::string name;
  bool is_dir = false;
  uint64_t size = 0;
  uint64_t compressed = 0;
  int64_t modified = 0;
  std::optional<uint32_t> crc;
  bool encrypted = false;
  std::string attrs;
  // How the data is stored, in the format's own words ("Deflate", "AES-256 Deflate", "LZMA2",
  // "BCJ LZMA2 7zAES"); empty for folders and where the format names no method.
  std::string method;
};

struct ArchiveInfo {
  std::string path;
  Format format = Format::unknown;
  std::vector<Entry> entries;
  uint64_t total_size = 0;
  uint64_t total_compressed = 0;
  bool encrypted = false;
  // The code page the legacy names were read in (guessed or chosen); utf8 when there were none.
  Charset charset = Charset::utf8;
  // The archive's own comment (ZIP), read like its names; nothing when it has none.
  std::optional<std::string> comment;
};

struct Summary {
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::vector<std::string> outputs;
  std::vector<std::string> warnings;
};

struct Progress {
  std::string current;
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
};

// Which entries a listing, test or extraction is about (pipeline/entry_choice.h): indexes as
// listed, shell-style patterns of paths (a folder's path holds what is below it), and patterns
// of paths left out. Nothing given means every entry.
struct EntryNames {
  std::vector<std::string> patterns;
  std::vector<std::string> exclude;
};

struct OpenOptions {
  std::optional<std::string> password;
  Charset charset = Charset::autodetect;
  std::optional<std::vector<uint64_t>> entries = std::nullopt;
  EntryNames names = {};
};

struct ExtractOptions {
  std::string dest;
  std::optional<std::vector<uint64_t>> entries;
  std::optional<std::string> password;
  Charset charset = Charset::autodetect;
  OverwritePolicy overwrite = OverwritePolicy::unspecified;
  EntryNames names = {};
  // When set, the chosen files' data go one after another to this descriptor (standard output)
  // instead of becoming files under `dest`.
  std::optional<int> data_fd = std::nullopt;
};

struct CreateOptions {
  std::string dest;
  std::vector<std::string> sources;
  Format format = Format::zip;
  uint8_t level = 5;
  std::optional<std::string> password;
  // 7z with a password: whether the list of names is encrypted too. Without it the archive lists
  // without the password, and only the file data needs it.
  bool encrypt_names = true;
  std::optional<uint64_t> volume;
  Charset charset = Charset::utf8;
  // Shell-style patterns of stored names left out, with everything below them (name_pattern.h).
  std::vector<std::string> exclude;
};

// Files or folders from disk to put into an archive, under `folder` inside it ("" for the top).
struct AddSource {
  std::string source;
  std::string folder;
};

struct RenameEntry {
  uint64_t index = 0;
  std::string name;  // the whole new path inside the archive
};

// A change to an existing archive: entries added, deleted (a folder with what is inside it) and
// renamed (a folder with what is inside it), written as a new archive that replaces the old one.
struct UpdateOptions {
  std::string path;
  std::optional<std::string> password;
  Charset charset = Charset::autodetect;
  uint8_t level = 5;
  std::vector<AddSource> add;
  // Patterns of names below added folders left out, as for creation.
  std::vector<std::string> exclude;
  std::vector<uint64_t> remove;
  std::vector<RenameEntry> rename;
  // An added file whose path a stored file has: overwrite replaces it, skip keeps the stored one,
  // rename stores the new one under the first free keep-both name; unspecified changes nothing
  // and answers exists naming them.
  OverwritePolicy add_overwrite = OverwritePolicy::unspecified;
};

// The cancel flag the engines read (never write) before each entry and each chunk.
using CancelFlag = std::atomic<bool>;
// The progress sink the engines call after each chunk and each finished file.
using ProgressSink = std::function<void(Progress)>;

// An I/O failure: the errno-style code (0 when none applies) and its message.
struct IoError {
  int code = 0;
  std::string message;
  static IoError from_errno(int err);          // the system's message, in Chinese where known
  static IoError from_errno(int err, std::string_view context);  // "context: message"
  static constexpr int EINTR_CODE = 4;
};

class Error {
 public:
  enum class Kind : uint8_t { io, unsupported, corrupt, password_required, wrong_password, cancelled, unsafe_path, limit, other, exists, no_match };

  static Error io(IoError e) { return Error(Kind::io, std::move(e.message), e.code); }
  static Error unsupported(std::string text) { return Error(Kind::unsupported, std::move(text)); }
  static Error corrupt(std::string text) { return Error(Kind::corrupt, std::move(text)); }
  static Error password_required() { return Error(Kind::password_required, {}); }
  static Error wrong_password() { return Error(Kind::wrong_password, {}); }
  static Error cancelled() { return Error(Kind::cancelled, {}); }
  static Error unsafe_path(std::string text) { return Error(Kind::unsafe_path, std::move(text)); }
  static Error limit(std::string text) { return Error(Kind::limit, std::move(text)); }
  static Error other(std::string text) { return Error(Kind::other, std::move(text)); }
  // Files being added would land on stored files and no policy says what to do: nothing changed.
  static Error exists(std::string text) { return Error(Kind::exists, std::move(text)); }
  // A name or pattern the caller gave chose no entry of the archive (the text is what was given).
  static Error no_match(std::string text) { return Error(Kind::no_match, std::move(text)); }

  // An error after which some files were written all the same (extraction that went past damaged
  // entries): the answer says how many.
  Error with_files(uint64_t written) && {
    files_ = written;
    return std::move(*this);
  }
  const std::optional<uint64_t>& files() const { return files_; }

  Kind kind() const { return kind_; }
  // The carried text (for io: the I/O error's message).
  const std::string& text() const { return text_; }
  int io_code() const { return io_code_; }
  // "io", "unsupported", … : the code word of answers.
  std::string_view code() const;
  // The text shown to users, with the kind's prefix ("归档已损坏：…", "IO: …").
  std::string display() const;

 private:
  Error(Kind k, std::string text, int io_code = 0) : kind_(k), text_(std::move(text)), io_code_(io_code) {}
  Kind kind_;
  std::string text_;
  int io_code_;
  std::optional<uint64_t> files_;
};

// An error as the two texts an answer carries.
struct ErrorPayload {
  std::string code;
  std::string message;
  static ErrorPayload from(Error e) { return {std::string(e.code()), e.display()}; }
};

// "D", "L", "RA" or "A", first match wins.
std::string attr_of(bool is_dir, bool read_only, bool is_symlink);

// A value or one error of type E. Look at it before using it. Readers with error kinds of their
// own (7z, RAR) use it with their own E; the engine uses it with Error.
template <class T, class E>
class [[nodiscard]] BasicResult {
 public:
  BasicResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  BasicResult(E e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] BasicResult<void, E> {
 public:
  BasicResult() = default;
  BasicResult(E e) : e_(std::move(e)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

// A value or one Error: what every engine operation returns.
template <class T>
using Result = BasicResult<T, Error>;

using Status = Result<void>;

// Propagates the error of an expression that yields a Result, e.g. VX_TRY(out.write(b, n));
#define VX_TRY(expr)                                   \
  do {                                                 \
    auto vx_try_result_ = (expr);                      \
    if (!vx_try_result_.ok()) return std::move(vx_try_result_).error(); \
  } while (0)

}  // namespace vellox
