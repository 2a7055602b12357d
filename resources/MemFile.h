#pragma once
// A whole file in memory with a read cursor: every data loader brings its
// file in with one MemFile and parses fixed-size fields from the buffer.
//
// The file comes from disk when the archive name is empty, otherwise it is
// one member of the RAR data archive; a missing archive or member never
// falls back to the disk. Disk paths (the file's or the archive's) go
// through resolvePath; member names reach the archive library unchanged.
// MemFile reports nothing
// itself: callers print their own messages. There is no seek and no
// end-of-file query; reads never pass the end of the buffer.
//
// Disk files are opened through platform/RegularFile.h (without blocking,
// regular files only), so a directory, FIFO or device named as a data file
// fails the open instead of stalling or confusing the size. Both sources hand over a block
// from the C heap; one holder frees it.
#include "archive/urarlib.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace nv {

// What a kind of file can validly hold, checked before the file is read:
// its size, and, for kinds with a header, the size that header allows.
struct FileBound {
    uint64_t maxSize = 0xFFFFFFFFull;
    uint32_t headerSize = 0;  // at most 256
    // The largest valid size of a file of this size that starts with header;
    // 0 when none is.
    uint64_t (*sizeAllowedBy)(const uint8_t* header, uint64_t size) = nullptr;
};

class MemFile {
public:
    MemFile() = default;
    virtual ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    // Reads the whole file. A buffer still held from an earlier open is
    // released first. Files of 4 GiB or more, and disk reads that come up
    // short, are refused.
    bool open(const char* file, const char* archive, const char* password);
    // As open, refusing (before reading it) a file beyond bound: refusedSize
    // then holds its size. A folder entry in the archive sets isFolder.
    bool open(const char* file, const char* archive, const char* password, const FileBound& bound);

    // The first count bytes of an archive member stored without compression
    // (decrypted, not checked against its CRC), without extracting it, with
    // its whole size; false for a compressed, shorter or missing member.
    static bool peekArchive(const char* file, const char* archive, const char* password, void* destination,
                            uint32_t count, uint64_t* memberSize);

    // Points out at the next count bytes in place and moves past them; false
    // (nothing changed) when fewer remain. Valid until the buffer is released.
    bool take(const uint8_t** out, uint32_t count);
    bool take(const char** out, uint32_t count);
    // Copies the next count bytes; false (nothing changed) when fewer remain.
    bool read(void* destination, uint32_t count);

    // A copy of count bytes held as if read from a file (cursor at 0);
    // false (nothing held) when they do not fit in memory or 4 GiB.
    bool assign(const void* bytes, size_t count);

    void release();

    uint8_t* data = nullptr;  // the held block's bytes; null when nothing is held
    uint32_t size = 0;
    uint32_t cursor = 0;
    bool loaded = false;
    uint64_t refusedSize = 0;  // a file refused as too large for its kind, else 0
    bool isFolder = false;
    // Watches the member's extraction in the next open from an archive (see
    // urarlib_watch); every open clears it.
    urarlib_watcher watcher = nullptr;
    void* watchContext = nullptr;
    // Why the last open failed, for the caller's message ("no such file",
    // "no such member", ...); "" after a success. Never null.
    const char* why = "";

private:
    bool openArchive(const char* file, const char* archive, const char* password, const FileBound& bound);
    bool openDisk(const char* file, const FileBound& bound);
    bool withinBound(uint64_t length, const FileBound& bound, const uint8_t* header);
    bool fits(uint32_t count) const { return count <= size - cursor; }
    void hold(void* block, uint32_t length);

    struct FreeBlock {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeBlock> block_;  // owns what `data` points at
};

}  // namespace nv
