/* urarlib_get: extract one member of a RAR 2.x archive into memory.
 *
 * Returns nonzero on success with *output holding a malloc'd block (free it
 * with free()) of *size bytes; a zero-length member still yields a non-null
 * block. Returns 0 on any failure with *output null and *size 0. '\' and '/'
 * in `member` are the same separator; an exact name match is preferred over
 * a case-insensitive one. `password` is never null; "" means none.
 *
 * The last archive asked for stays open (it is reopened when its path, size
 * or modification time changes), so a run that loads many members reads the
 * headers once and a solid group's members, read in order, are decoded once.
 * Not for use from two threads at once. */
#ifndef NV_ARCHIVE_URARLIB_H
#define NV_ARCHIVE_URARLIB_H

#ifdef __cplusplus
extern "C" {
#endif

int urarlib_get(void** output, unsigned long* size, const char* member, const char* archive,
                const char* password);

/* urarlib_size: a member's unpacked size as its header gives it, without
 * extracting anything. Returns 1 for a file member, 2 for a folder entry, 0
 * when the archive or member is missing. */
int urarlib_size(unsigned long long* size, const char* member, const char* archive);

/* urarlib_peek: the first `count` bytes of a stored member (decrypted, not
 * checked against the member's CRC) into dst. Returns 0 when the member is
 * compressed, shorter than count, or cannot be read. */
int urarlib_peek(void* dst, unsigned long count, const char* member, const char* archive,
                 const char* password);

/* urarlib_watch: the next urarlib_get calls watcher(context, bytes, ready, 0)
 * each time the first `ready` bytes of its block (at `bytes`) hold their
 * final value, before they are checked against the member's CRC (only an
 * encrypted stored member tells this, chunk by chunk), and then, once the
 * extraction has ended either way, watcher(context, bytes, 0, 1): when that
 * call returns the watcher no longer reads the block, which a failed
 * extraction then frees. A null watcher watches nothing. */
typedef void (*urarlib_watcher)(void* context, const unsigned char* bytes, unsigned long long ready, int over);
void urarlib_watch(urarlib_watcher watcher, void* context);

/* Why the last urarlib_get failed, as a short English text ("no such
 * member", "no such file", ...); "" after a success. Never null. */
const char* urarlib_error(void);

#ifdef __cplusplus
}
#endif

#endif
