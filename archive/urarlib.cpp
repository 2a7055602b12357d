#include "archive/urarlib.h"

#include "archive/RarArchive.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The last archive asked for stays open, so a run that loads many members
// parses the headers once and reads a solid group's members in order without
// decoding it again. A changed file (identity, size or modification time)
// is opened afresh.
struct OpenArchive {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified {};
    nv::rar::Archive archive;
    bool valid = false;

    bool matches(const std::string& p, const struct stat& st) const {
        return valid && p == path && st.st_dev == device && st.st_ino == inode && st.st_size == size &&
               st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec;
    }
};

const char* g_error = "";
urarlib_watcher g_watcher = nullptr;
void* g_watchContext = nullptr;

struct Watch {
    urarlib_watcher watcher;
    void* context;
    const unsigned char* bytes;
};

void toldReady(void* context, size_t ready) {
    const Watch* w = static_cast<const Watch*>(context);
    w->watcher(w->context, w->bytes, ready, 0);
}

OpenArchive& lastArchive() {
    static OpenArchive open;
    return open;
}

nv::rar::Archive* archiveFor(const char* path) {
    OpenArchive& last = lastArchive();
    struct stat st;
    // stat never blocks, even on a FIFO; openFile refuses what is not a file.
    if (::stat(path, &st) != 0) {
        last.valid = false;
        g_error = errno == ENOENT || errno == ENOTDIR ? "no such file" : "cannot read the archive file";
        return nullptr;
    }
    if (last.matches(path, st)) return &last.archive;
    last.valid = false;
    if (!S_ISREG(st.st_mode)) {
        g_error = nv::rar::errorText(nv::rar::Error::NotRegularFile);
        return nullptr;
    }
    const nv::rar::Error opened = last.archive.openFile(path);
    if (opened != nv::rar::Error::None) {
        g_error = nv::rar::errorText(opened);
        return nullptr;
    }
    last.path = path;
    last.device = st.st_dev;
    last.inode = st.st_ino;
    last.size = st.st_size;
    last.modified = st.st_mtim;
    last.valid = true;
    return &last.archive;
}

// A big block is fresh from the system and not yet written: advised to be
// made of huge pages, it fills with a few hundred times fewer page faults.
void adviseHugePages(void* block, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

extern "C" int urarlib_get(void** output, unsigned long* size, const char* member, const char* archive,
                           const char* password) {
    using nv::rar::Error;
    using nv::rar::errorText;
    if (output) *output = nullptr;
    if (size) *size = 0;
    g_error = "";
    // The watch is for this call alone.
    const Watch watch{g_watcher, g_watchContext, nullptr};
    g_watcher = nullptr;
    g_watchContext = nullptr;
    if (!output || !size || !member || !archive) {
        g_error = "no member or archive named";
        return 0;
    }

    nv::rar::Archive* ar = archiveFor(archive);
    if (!ar) return 0;
    const long index = ar->find(member);
    if (index < 0) {
        g_error = errorText(Error::NotFound);
        return 0;
    }
    const nv::rar::Member& m = ar->members()[size_t(index)];
    if (m.directory || m.unpackedSize > nv::rar::kMaxMemberSize) {
        g_error = errorText(m.directory ? Error::IsDirectory : Error::TooLarge);
        return 0;
    }
    // At least one byte so an empty member still gets a non-null block.
    const size_t bytes = size_t(m.unpackedSize);
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block) {
        g_error = "out of memory";
        return 0;
    }
    adviseHugePages(block, bytes);
    Watch told = watch;
    told.bytes = static_cast<const unsigned char*>(block);
    nv::rar::Archive::Progress progress;
    if (watch.watcher) {
        progress.seen = toldReady;
        progress.context = &told;
    }
    const Error extracted =
        ar->extractTo(size_t(index), password ? password : "", static_cast<uint8_t*>(block), progress);
    if (watch.watcher) watch.watcher(watch.context, told.bytes, 0, 1);
    if (extracted != Error::None) {
        std::free(block);
        g_error = errorText(extracted);
        return 0;
    }
    *output = block;
    *size = static_cast<unsigned long>(bytes);
    return 1;
}

extern "C" int urarlib_size(unsigned long long* size, const char* member, const char* archive) {
    if (size) *size = 0;
    if (!size || !member || !archive) return 0;
    nv::rar::Archive* ar = archiveFor(archive);
    const long index = ar ? ar->find(member) : -1;
    if (index < 0) return 0;
    const nv::rar::Member& m = ar->members()[size_t(index)];
    *size = m.unpackedSize;
    return m.directory ? 2 : 1;
}

extern "C" int urarlib_peek(void* dst, unsigned long count, const char* member, const char* archive,
                            const char* password) {
    if (!dst || !member || !archive) return 0;
    nv::rar::Archive* ar = archiveFor(archive);
    const long index = ar ? ar->find(member) : -1;
    if (index < 0) return 0;
    return ar->peekStored(size_t(index), password ? password : "", static_cast<uint8_t*>(dst), count) ==
           nv::rar::Error::None;
}

extern "C" void urarlib_watch(urarlib_watcher watcher, void* context) {
    g_watcher = watcher;
    g_watchContext = context;
}

extern "C" const char* urarlib_error(void) { return g_error; }
