// The libarchive functions the tar family and the formats read through libarchive call, each forwarding to the library opened on first use
// (see lazy_library.h); archive.h's declarations check every signature.
#include <archive.h>
#include <archive_entry.h>

#include <cstdarg>
#include <cstdio>

#include "platform/lazy_library.h"

namespace vellox {

// This is a function-local static, so the LazyLibrary is built once, on the first call from any
// thread. Building it only stores the two names; the library opens when a forwarder first looks a
// symbol up.
LazyLibrary& archive_library() {
  // The first name is the file handed to dlopen, and the second is the package that the
  // missing-library error tells the user to install.
  static LazyLibrary library("libarchive.so.13", "libarchive13");
  return library;
}

}  // namespace vellox

// This binds VX_FORWARD to this library, so each line below gives only the signature, the argument
// list and the value returned without the library.
#define VX_ARCHIVE(Ret, name, params, args, failed) \
  VX_FORWARD(vellox::archive_library(), Ret, name, params, args, failed)

extern "C" {

// The failure values follow libarchive's own: nullptr where an object is made, and ARCHIVE_FATAL
// where a status or byte count comes back. That way a reader's usual error handling runs when the
// library is missing. Entry getters answer nullptr or 0 and setters do nothing.
// archive_error_string answers a fixed message rather than nullptr, so code that prints the error
// text after a failure has something to print.
VX_ARCHIVE(struct archive*, archive_read_new, (void), (), nullptr)
VX_ARCHIVE(int, archive_read_free, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_format_tar, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_format_empty, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_format_iso9660, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_format_cab, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_format_lha, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_format_cpio, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_format_ar, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_format_xar, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_filter_rpm, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_filter_gzip, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_filter_bzip2, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_filter_xz, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_filter_lzma, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_support_filter_zstd, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_open,
           (struct archive * a, void* client, archive_open_callback* open, archive_read_callback* read,
            archive_close_callback* close),
           (a, client, open, read, close), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_next_header, (struct archive * a, struct archive_entry** entry), (a, entry), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_read_data_block, (struct archive * a, const void** buff, size_t* size, la_int64_t* offset),
           (a, buff, size, offset), ARCHIVE_FATAL)
VX_ARCHIVE(la_ssize_t, archive_read_data, (struct archive * a, void* buff, size_t size), (a, buff, size), ARCHIVE_FATAL)
VX_ARCHIVE(const char*, archive_error_string, (struct archive * a), (a), "libarchive cannot be loaded")

// The one variadic function: the message is formatted here and handed over whole.
void archive_set_error(struct archive* a, int err, const char* fmt, ...) {
  using Fn = void (*)(struct archive*, int, const char*, ...);
  // A variadic function cannot hand its "..." on, so VX_FORWARD cannot build this one. The real
  // function is looked up by hand instead, once, through a function-local static.
  static const Fn fn = reinterpret_cast<Fn>(vellox::archive_library().symbol("archive_set_error"));
  // Without the library the call is counted as a refusal, so a RefusalWatch over the operation
  // reports the missing library, and no error is set.
  if (!fn) {
    vellox::archive_library().refused();
    return;
  }
  // The message is formatted on this side. vsnprintf writes at most 1023 characters plus the
  // terminator, so longer text is cut.
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  // Passing the finished text through "%s" keeps any '%' inside it from being read as a format
  // directive a second time.
  fn(a, err, "%s", message);
}

// The writing side, used when editing the tar family, keeps the same failure values: nullptr from
// the constructors and ARCHIVE_FATAL from calls returning a status or byte count.
VX_ARCHIVE(struct archive*, archive_write_new, (void), (), nullptr)
VX_ARCHIVE(int, archive_write_free, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_write_set_format_pax_restricted, (struct archive * a), (a), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_write_set_bytes_in_last_block, (struct archive * a, int bytes), (a, bytes), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_write_open,
           (struct archive * a, void* client, archive_open_callback* open, archive_write_callback* write,
            archive_close_callback* close),
           (a, client, open, write, close), ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_write_header, (struct archive * a, struct archive_entry* entry), (a, entry), ARCHIVE_FATAL)
VX_ARCHIVE(la_ssize_t, archive_write_data, (struct archive * a, const void* buff, size_t size), (a, buff, size),
           ARCHIVE_FATAL)
VX_ARCHIVE(int, archive_write_close, (struct archive * a), (a), ARCHIVE_FATAL)

VX_ARCHIVE(struct archive_entry*, archive_entry_new, (void), (), nullptr)
VX_ARCHIVE(struct archive_entry*, archive_entry_clone, (struct archive_entry * e), (e), nullptr)
VX_ARCHIVE(void, archive_entry_free, (struct archive_entry * e), (e), (void)0)
VX_ARCHIVE(const char*, archive_entry_pathname, (struct archive_entry * e), (e), nullptr)
VX_ARCHIVE(const char*, archive_entry_hardlink, (struct archive_entry * e), (e), nullptr)
VX_ARCHIVE(const char*, archive_entry_symlink, (struct archive_entry * e), (e), nullptr)
VX_ARCHIVE(la_int64_t, archive_entry_size, (struct archive_entry * e), (e), 0)
VX_ARCHIVE(int, archive_entry_size_is_set, (struct archive_entry * e), (e), 0)
VX_ARCHIVE(time_t, archive_entry_mtime, (struct archive_entry * e), (e), 0)
VX_ARCHIVE(int, archive_entry_mtime_is_set, (struct archive_entry * e), (e), 0)
VX_ARCHIVE(__LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e), 0)
VX_ARCHIVE(__LA_MODE_T, archive_entry_perm, (struct archive_entry * e), (e), 0)
VX_ARCHIVE(void, archive_entry_set_pathname, (struct archive_entry * e, const char* name), (e, name), (void)0)
VX_ARCHIVE(void, archive_entry_set_hardlink, (struct archive_entry * e, const char* target), (e, target), (void)0)
VX_ARCHIVE(void, archive_entry_set_symlink, (struct archive_entry * e, const char* target), (e, target), (void)0)
VX_ARCHIVE(void, archive_entry_set_size, (struct archive_entry * e, la_int64_t size), (e, size), (void)0)
VX_ARCHIVE(void, archive_entry_set_mtime, (struct archive_entry * e, time_t t, long ns), (e, t, ns), (void)0)
VX_ARCHIVE(void, archive_entry_set_filetype, (struct archive_entry * e, unsigned int type), (e, type), (void)0)
VX_ARCHIVE(void, archive_entry_set_perm, (struct archive_entry * e, __LA_MODE_T perm), (e, perm), (void)0)
VX_ARCHIVE(void, archive_entry_sparse_clear, (struct archive_entry * e), (e), (void)0)

}  // extern "C"
