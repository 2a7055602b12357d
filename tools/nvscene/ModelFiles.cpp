#include "tools/nvscene/ModelFiles.h"

#include <assimp/IOStream.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nv {
namespace {

// A regular file opened for reading, its size fixed when it was checked.
class FileStream : public Assimp::IOStream {
public:
    FileStream(std::FILE* f, size_t size) : f_(f), size_(size) {}
    ~FileStream() override { std::fclose(f_); }
    size_t Read(void* buffer, size_t size, size_t count) override {
        return size && count ? std::fread(buffer, size, count, f_) : 0;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        const int whence = origin == aiOrigin_SET ? SEEK_SET : origin == aiOrigin_CUR ? SEEK_CUR : SEEK_END;
        if (offset > size_t(LLONG_MAX)) return aiReturn_FAILURE;
        return ::fseeko(f_, off_t(offset), whence) == 0 ? aiReturn_SUCCESS : aiReturn_FAILURE;
    }
    size_t Tell() const override {
        const off_t at = ::ftello(f_);
        return at < 0 ? 0 : size_t(at);
    }
    size_t FileSize() const override { return size_; }
    void Flush() override {}

private:
    std::FILE* f_;
    size_t size_;
};

// What a non-file is, for the refusal.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a file";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    return S_ISREG(mode) ? nullptr : "not a regular file";
}

std::string resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

ModelFiles::ModelFiles(const std::string& model, uint64_t fileLimit)
    : model_(model), fileLimit_(fileLimit) {
    if (model_.empty()) return;
    const size_t slash = model_.find_last_of('/');
    given_ = slash == std::string::npos ? std::string() : model_.substr(0, slash + 1);
    folder_ = resolved(given_.empty() ? std::string(".") : given_);
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    modelReal_ = resolved(model_);
}

bool ModelFiles::Exists(const char* file) const {
    struct stat st;
    return file && ::stat(file, &st) == 0;
}

bool ModelFiles::refuse(const std::string& reference, const std::string& why) {
    if (refusal_.empty())
        refusal_ = reference.empty() ? why : "refused '" + reference + "': " + why;
    return false;
}

Assimp::IOStream* ModelFiles::Open(const char* file, const char* mode) {
    if (!file) return nullptr;
    const std::string path = file;
    // The file as the model names it: the part after the model's folder.
    std::string reference = path;
    if (!given_.empty() && path.compare(0, given_.size(), given_) == 0) reference = path.substr(given_.size());
    const std::string real = resolved(path);
    const bool isModel = !model_.empty() && (path == model_ || (!real.empty() && real == modelReal_));
    if (isModel) reference.clear();  // the caller names the model

    if (mode && std::strpbrk(mode, "wa+")) {
        refuse(reference, "the converter writes no file");
        return nullptr;
    }
    if (model_.empty()) {
        refuse(reference, "a model read from memory reads no other file");
        return nullptr;
    }
    // "folder//etc/passwd": the model named an absolute path, which the
    // importer put after the folder.
    if (!isModel && !given_.empty() && reference.size() > 0 && reference[0] == '/' &&
        path.size() > reference.size()) {
        refuse(reference, "outside the model's folder");
        return nullptr;
    }
    if (real.empty()) {
        // A missing file is the importer's to report; anything else is named.
        if (errno == ELOOP) refuse(reference, "symlink loop");
        else if (errno != ENOENT) refuse(reference, std::strerror(errno));
        return nullptr;
    }
    if (!isModel && (folder_.empty() || real.compare(0, folder_.size(), folder_) != 0)) {
        refuse(reference, "outside the model's folder");
        return nullptr;
    }
    // Checked before opening (a device is not even opened) and again after.
    struct stat st;
    if (::stat(real.c_str(), &st) != 0) {
        refuse(reference, std::strerror(errno));
        return nullptr;
    }
    if (const char* kind = kindOf(st.st_mode)) {
        refuse(reference, isModel && S_ISDIR(st.st_mode) ? "a folder, not a model file" : kind);
        return nullptr;
    }
    const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        refuse(reference, std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    const char* kind = kindOf(st.st_mode);
    if (kind || uint64_t(st.st_size) > fileLimit_) {
        refuse(reference, kind ? std::string(kind)
                               : "larger than the converter's limit of " +
                                     std::to_string(fileLimit_ >> 20) + " MiB");
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        refuse(reference, std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    return new FileStream(f, size_t(st.st_size));
}

void ModelFiles::Close(Assimp::IOStream* stream) { delete stream; }

}  // namespace nv
