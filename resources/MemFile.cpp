#include "resources/MemFile.h"

#include "archive/urarlib.h"
#include "platform/Path.h"
#include "platform/RegularFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace nv {
namespace {
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;  // size must fit in 32 bits

struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};
}  // namespace

MemFile::~MemFile() {
    if (loaded) release();
}

bool MemFile::open(const char* file, const char* archive, const char* password) {
    if (data) release();
    cursor = 0;
    loaded = false;
    if (!file) return false;
    if (archive && archive[0] != '\0') loaded = openArchive(file, archive, password);
    else loaded = openDisk(file);
    return loaded;
}

bool MemFile::openArchive(const char* file, const char* archive, const char* password) {
    void* block = nullptr;
    unsigned long length = 0;
    const std::string archivePath = resolvePath(archive);
    if (!urarlib_get(&block, &length, file, archivePath.c_str(), password ? password : "")) {
        std::free(block);
        return false;
    }
    if (!block || length > kMaxFileSize) {
        std::free(block);
        return false;
    }
    data = static_cast<uint8_t*>(block);
    size = static_cast<uint32_t>(length);
    fromArchive_ = true;
    return true;
}

bool MemFile::openDisk(const char* file) {
    const std::string path = resolvePath(file);
    // Only a regular file, opened without waiting on a FIFO or a device.
    FileCloser fc{openRegularForReading(path, kMaxFileSize, nullptr, nullptr)};
    if (!fc.f) return false;
    if (::fseeko(fc.f, 0, SEEK_END) != 0) return false;
    const off_t end = ::ftello(fc.f);
    if (end < 0 || static_cast<uint64_t>(end) > kMaxFileSize) return false;
    if (::fseeko(fc.f, 0, SEEK_SET) != 0) return false;

    const uint32_t length = static_cast<uint32_t>(end);
    uint8_t* block = new uint8_t[length];
    if (std::fread(block, 1, length, fc.f) != length) {
        delete[] block;
        return false;
    }
    data = block;
    size = length;
    fromArchive_ = false;
    return true;
}

bool MemFile::take(const uint8_t** out, uint32_t count) {
    if (!out || !data || !fits(count)) return false;
    *out = data + cursor;
    cursor += count;
    return true;
}

bool MemFile::take(const char** out, uint32_t count) {
    const uint8_t* p = nullptr;
    if (!out || !take(&p, count)) return false;
    *out = reinterpret_cast<const char*>(p);
    return true;
}

bool MemFile::read(void* destination, uint32_t count) {
    if (!data || !fits(count)) return false;
    if (count == 0) return true;
    if (!destination) return false;
    std::memcpy(destination, data + cursor, count);
    cursor += count;
    return true;
}

void MemFile::release() {
    if (data) {
        if (fromArchive_) std::free(data);
        else delete[] data;
    }
    data = nullptr;
    size = 0;
    cursor = 0;
    loaded = false;
    fromArchive_ = false;
}

}  // namespace nv
