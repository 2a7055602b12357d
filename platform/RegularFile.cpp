#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace nv {
namespace {
void set(FileProblem* out, FileProblem p) {
    if (out) *out = p;
}

FileProblem fromErrno(int e) {
    if (e == ENOENT || e == ENOTDIR) return FileProblem::Missing;
    // A FIFO without a reader refuses a non-blocking writer with ENXIO.
    if (e == ENXIO || e == EISDIR) return FileProblem::NotRegular;
    return FileProblem::CannotOpen;
}
}  // namespace

const char* describe(FileProblem problem) {
    switch (problem) {
    case FileProblem::None: return "no problem";
    case FileProblem::Missing: return "no such file";
    case FileProblem::NotRegular: return "not a regular file";
    case FileProblem::TooLarge: return "file too large";
    case FileProblem::CannotOpen: return "cannot be opened";
    }
    return "cannot be opened";
}

std::FILE* openRegularForReading(const std::string& path, uint64_t maxSize, uint64_t* size,
                                 FileProblem* problem) {
    set(problem, FileProblem::None);
    if (size) *size = 0;
    // Looked at before opening: opening some devices already does something.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        set(problem, fromErrno(errno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        set(problem, FileProblem::NotRegular);
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        set(problem, fromErrno(errno));
        return nullptr;
    }
    // Checked again on what was opened: the name may have changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        set(problem, FileProblem::NotRegular);
        return nullptr;
    }
    if (static_cast<uint64_t>(st.st_size) > maxSize) {
        ::close(fd);
        set(problem, FileProblem::TooLarge);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        set(problem, FileProblem::CannotOpen);
        return nullptr;
    }
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return f;
}

std::FILE* openRegularForWriting(const std::string& path, bool append, FileProblem* problem) {
    set(problem, FileProblem::None);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        set(problem, FileProblem::NotRegular);
        return nullptr;
    }
    // Not truncated on open: only once it is known to be a regular file.
    const int fd =
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
    if (fd < 0) {
        set(problem, fromErrno(errno));
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        set(problem, FileProblem::NotRegular);
        return nullptr;
    }
    if (!append && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        set(problem, FileProblem::CannotOpen);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, append ? "a" : "w");
    if (!f) {
        ::close(fd);
        set(problem, FileProblem::CannotOpen);
        return nullptr;
    }
    return f;
}

bool readRegularFile(const std::string& path, uint64_t maxSize, std::string& out, FileProblem* problem) {
    out.clear();
    uint64_t size = 0;
    std::FILE* f = openRegularForReading(path, maxSize, &size, problem);
    if (!f) return false;
    bool ok = true;
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // A file that grew since the size was taken is read up to that size.
    if (ok && size && std::fread(&out[0], 1, out.size(), f) != out.size()) ok = false;
    std::fclose(f);
    if (!ok) {
        out.clear();
        set(problem, FileProblem::CannotOpen);
    }
    return ok;
}

}  // namespace nv
