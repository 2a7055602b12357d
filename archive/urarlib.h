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

/* Why the last urarlib_get failed, as a short English text ("no such
 * member", "no such file", ...); "" after a success. Never null. */
const char* urarlib_error(void);

#ifdef __cplusplus
}
#endif

#endif
