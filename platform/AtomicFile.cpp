#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace nv {
namespace {
ssize_t systemWrite(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

// The path's folder and last component, after following symbolic links to
// the file they name (a dangling or looping link resolves to itself).
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    std::string p = path;
    for (int hops = 0; hops < 16; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::vector<char> buf(4096);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) break;
        std::string link(buf.data(), size_t(n));
        if (link[0] != '/') {
            const size_t slash = p.rfind('/');
            if (slash != std::string::npos) link = p.substr(0, slash + 1) + link;
        }
        p = link;
    }
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = p;
    } else {
        folder = slash == 0 ? "/" : p.substr(0, slash);
        name = p.substr(slash + 1);
    }
}
}  // namespace

AtomicFile::AtomicFile(WriteFn write) : write_(write ? write : systemWrite) {}

AtomicFile::~AtomicFile() {
    abandon();
    if (folder_ >= 0) ::close(folder_);
}

bool AtomicFile::fail(int error) {
    failed_ = true;
    problem_ = std::strerror(error);
    abandon();
    return false;
}

bool AtomicFile::begin(const std::string& path) {
    std::string folder, name;
    splitPath(path, folder, name);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    const bool ok = beginAt(fd, name);
    ::close(fd);
    return ok;
}

bool AtomicFile::beginAt(int folderFd, const std::string& name) {
    abandon();
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
    failed_ = false;
    inTheWay_ = false;
    problem_.clear();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail(EINVAL);
    folder_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) return fail(errno);
    target_ = name;

    struct stat st;
    mode_t mode = 0666;
    bool keepMode = false;
    if (::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            inTheWay_ = true;
            failed_ = true;
            problem_ = S_ISLNK(st.st_mode) ? "a link is in the way" : "not a regular file";
            return false;
        }
        mode = st.st_mode & 07777;
        keepMode = true;
    }
    // Hidden, and unique without a shared counter: the process id and a clock.
    const unsigned long long salt =
        (static_cast<unsigned long long>(::getpid()) << 32) ^ static_cast<unsigned long long>(std::clock()) ^
        static_cast<unsigned long long>(std::time(nullptr));
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".tmp%llx-%u", salt, attempt);
        const std::string candidate = "." + name.substr(0, 200) + suffix;
        fd_ = ::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0666);
        if (fd_ >= 0) {
            temp_ = candidate;
            // The replacement keeps the permissions the old file had.
            if (keepMode) (void)::fchmod(fd_, mode);
            return true;
        }
        if (errno != EEXIST) return fail(errno);
    }
    return fail(EEXIST);
}

bool AtomicFile::write(const void* data, size_t size) {
    if (failed_ || fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = write_(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing will not take it later either.
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool AtomicFile::commit(bool noReplace, bool durable) {
    if (failed_ || fd_ < 0) return false;
    if (durable && ::fsync(fd_) != 0) return fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(errno);
    if (noReplace) {
        // A hard link fails when the name exists: never replaces.
        if (::linkat(folder_, temp_.c_str(), folder_, target_.c_str(), 0) != 0) return fail(errno);
        ::unlinkat(folder_, temp_.c_str(), 0);
    } else if (::renameat(folder_, temp_.c_str(), folder_, target_.c_str()) != 0) {
        return fail(errno);
    }
    temp_.clear();
    return true;
}

void AtomicFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty() && folder_ >= 0) ::unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string* problem,
                         bool noReplace) {
    AtomicFile f;
    const bool ok = f.begin(path) && f.write(data, size) && f.commit(noReplace);
    if (problem) *problem = ok ? std::string() : f.problem();
    return ok;
}

}  // namespace nv
