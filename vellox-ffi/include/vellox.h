/* Vellox archive engine: the C interface.
 *
 * Every function that answers returns a new NUL-terminated UTF-8 JSON text owned by the
 * caller, to be handed back exactly once to vx_free. Request texts stay the caller's.
 * All functions are synchronous and may be called from any thread; vx_extract, vx_create
 * and vx_update share one progress snapshot and one cancel flag, so run one of them at a time.
 */
#ifndef VELLOX_H
#define VELLOX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VX_EXPORT __attribute__((visibility("default")))
#else
#define VX_EXPORT
#endif

/* {"format":…,"is_archive":…} for a plain path (not JSON). */
VX_EXPORT char *vx_probe(const char *path);
/* Choosing entries, in the requests of vx_list, vx_test and vx_extract: "entries":[index…] as
 * listed; "patterns":[pattern…], paths or shell-style patterns ("*" and "?" within one name, "**"
 * across folders, "[abc]", "[a-z]", "[!a]"; one without "/" matches a name at any depth, one
 * with "/" the path from the top; a folder's path holds everything below it); "exclude":
 * [pattern…], entries left out, matched the same way. An entry is chosen when its index or any
 * pattern names it (everything when neither is given) and no exclusion does. A pattern that
 * chooses nothing fails the operation with the error "no_match" naming it; an index past the
 * end with "corrupt" as before. Entries always come in archive order.
 * "path" "-" reads the archive from standard input, front to back without a copy: a tar-family
 * archive or a single compressed stream (whose file is named "data"), told by its first bytes.
 * ZIP, 7z and RAR answer "unsupported": they need a file. */
/* Request {"path","password","charset","details","entries","patterns","exclude"}; answers the
 * listing or an error. "charset" is one of
 * auto (the default), utf8, gbk, shiftjis, big5, cp437 (read as windows-1252), ibm437, cp866,
 * windows-1251, koi8r, eucjp, euckr; the listing's "charset" says which code page its legacy
 * names were read in (also ibm850, windows-1250 or windows-1252 when guessed), "utf8" if none.
 * With a choice of entries, the listing and its totals hold the chosen entries only.
 * With "details": true, an entry whose format names how its data is stored has "method"
 * ("Deflate", "AES-256 Store", "LZMA2 7zAES": ZIP and 7z), and a ZIP archive with a comment has
 * "comment", read in the names' code page. Both are absent otherwise. */
VX_EXPORT char *vx_list(const char *request);
/* The listing of vx_list, handed over while the archive is read: `on_entries` receives the
 * entries in archive order, in batches (a JSON array text of entry objects exactly as in
 * vx_list's "entries", valid during the call only), at the latest every tenth of a second while
 * entries come. Returning nonzero stops the listing, whose answer is then the error with code "cancelled".
 * Otherwise the answer is vx_list's with "entries" empty; an error answer may follow batches.
 * Memory stays flat whatever the number of entries. The request is vx_list's. */
VX_EXPORT char *vx_list_each(const char *request, int (*on_entries)(const char *batch, void *context),
                             void *context);
/* Request {"path","password","charset","entries","patterns","exclude"}; reads every chosen file
 * through. Damaged entries do not stop
 * it: the answer is then the "corrupt" error naming each, with "files" the entries found sound. */
VX_EXPORT char *vx_test(const char *request);
/* Request {"path","dest","entries","patterns","exclude","password","charset","overwrite","to"};
 * cancellable. A damaged
 * entry is skipped (nothing of it is written) and the others are extracted: the answer is then
 * the "corrupt" error naming each damaged entry, with "files" the files written. "entries" are
 * indexes: each is extracted once, in archive order; one past the end fails the extraction.
 * A symbolic link whose target stays inside dest is made as a link, any other is skipped with
 * the warning "跳过符号链接：{path}"; devices, FIFOs and sockets are skipped with one warning.
 * "to":"stdout" writes the chosen files' data one after another to standard output instead
 * ("dest" is not used; folders, links and special entries give nothing); what went out before a
 * failure stays out, so the answer alone says whether the bytes are whole. */
VX_EXPORT char *vx_extract(const char *request);
/* One entry by index into dest, keeping existing files; not cancellable. */
VX_EXPORT char *vx_extract_entry(const char *path, uint64_t index, const char *dest,
                                 const char *password, const char *charset);
/* Request {"dest","sources","format","level","password","encrypt_names","volume","charset",
 *          "exclude":[pattern…]};
 * cancellable. "format" is zip, 7z, tar, tar.gz, tar.bz2, tar.xz, tar.zst, tar.lz4, or a single
 * file's gz, bz2, xz, zst, lz4; "exclude" leaves out stored names matching shell-style patterns
 * (with what is below them); "dest" "-" writes a tar-family archive or single stream to
 * standard output. A 7z archive made with a password has its list of names encrypted as well,
 * unless "encrypt_names" is false: then it lists without the password and only the file data
 * needs it. */
VX_EXPORT char *vx_create(const char *request);
/* Request {"path","password","charset","level","overwrite","exclude":[pattern…],
 *          "add":[{"source","folder"}],"delete":[index…],"rename":[{"index","name"}]};
 * changes a ZIP, 7z or tar-family archive: adds files and folders from disk under "folder",
 * deletes entries (a folder with its contents) and gives entries a whole new path (a folder
 * moves its contents). An added file whose path a stored file has follows "overwrite":
 * "overwrite" replaces the stored file, "skip" keeps it, "rename" stores the new one as
 * "name (1).ext" (the first free number); each skip and rename is named in "warnings". Without
 * a policy nothing changes and the answer is the error "exists" naming those files.
 * The new archive replaces the old one only when complete: on any error
 * or cancellation the archive is unchanged. Answers {"ok","files","bytes","warnings"} for the
 * files added, or the error answer of vx_create; cancellable. The request is read strictly: a
 * missing or non-text "path", a member of the wrong type, a record without its "source", "index"
 * or "name", or a text holding U+0000 answers "bad_json" and changes nothing. */
VX_EXPORT char *vx_update(const char *request);
/* The latest progress snapshot of the running vx_extract, vx_create or vx_update. */
VX_EXPORT char *vx_progress(void);
/* Asks the running vx_extract, vx_create or vx_update to stop; returns at once. */
VX_EXPORT void vx_cancel(void);
/* {"name":…}: the keep-both name number `number` for a file named `name` (one path component,
 * not JSON), as extraction's and editing's "rename" policies give it: "report (1).pdf",
 * "archive.tar (1).gz", ".profile (1)". Numbers run from 1 to 9999, the last one those policies
 * try; outside that range the name is null. A caller placing a file itself tries them in order. */
VX_EXPORT char *vx_keep_both_name(const char *name, uint32_t number);
/* Releases a text returned by any function above; NULL is ignored. */
VX_EXPORT void vx_free(char *text);

#ifdef __cplusplus
}
#endif

#endif
