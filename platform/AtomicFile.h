#pragma once
// Writing an output file whole or not at all. The bytes go to a temporary
// file beside the target (same folder, so the final rename is atomic); every
// write, the fsync and the close are checked, and only then is the temporary
// file renamed over the target. On any failure it is removed and the earlier
// file, if any, is left as it was. The reason is the system's own text
// ("No space left on device"); callers name the file in their message.
//
// A target that exists and is not a regular file is refused, so a folder or
// a FIFO is never replaced. The path form follows a symbolic link to the file
// it names; the folder form (beginAt) never follows one, for callers that
// must keep writes inside a folder they opened.
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace nv {

class AtomicFile {
public:
    // The write system call; a test may put a failing one in its place.
    using WriteFn = ssize_t (*)(int fd, const void* data, size_t size);

    explicit AtomicFile(WriteFn write = nullptr);
    ~AtomicFile();  // an uncommitted temporary file is removed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool begin(const std::string& path);
    // name is one path component inside the open folder folderFd.
    bool beginAt(int folderFd, const std::string& name);

    // Appends; after the first failure every call is false.
    bool write(const void* data, size_t size);

    // fsync, close and rename into place. With noReplace an existing target
    // is left alone and the commit fails ("File exists"). Without durable
    // there is no fsync: for a cache, whose reader checks what it finds (a
    // crash may then leave the file short, never half replaced).
    bool commit(bool noReplace = false, bool durable = true);

    // Removes the temporary file now.
    void abandon();

    // Why the last step failed, as text.
    const std::string& problem() const { return problem_; }
    // The target existed and was not a regular file (or, with beginAt, a link).
    bool inTheWay() const { return inTheWay_; }

private:
    bool fail(int error);

    WriteFn write_;
    int folder_ = -1;  // owned: the folder holding target and temporary file
    int fd_ = -1;
    std::string target_;
    std::string temp_;
    std::string problem_;
    bool failed_ = false;
    bool inTheWay_ = false;
};

// One block written as above; false with the reason in problem.
bool writeFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string* problem, bool noReplace = false);

}  // namespace nv
