#include "resources/MemFile.h"

#include "archive/urarlib.h"
#include "platform/Path.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace nv {
namespace {
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;  // size must fit in 32 bits
}  // namespace

MemFile::~MemFile() {
    if (loaded) release();
}

bool MemFile::open(const char* file, const char* archive, const char* password) {
    return open(file, archive, password, FileBound());
}

bool MemFile::open(const char* file, const char* archive, const char* password, const FileBound& bound) {
    if (data) release();
    cursor = 0;
    loaded = false;
    refusedSize = 0;
    isFolder = false;
    why = "no file named";
    if (!file) return false;
    if (archive && archive[0] != '\0') loaded = openArchive(file, archive, password, bound);
    else loaded = openDisk(file, bound);
    watcher = nullptr;
    watchContext = nullptr;
    if (loaded) why = "";
    return loaded;
}

// A size over the bound, or over what the header allows, is refused.
bool MemFile::withinBound(uint64_t length, const FileBound& bound, const uint8_t* header) {
    uint64_t allowed = std::min(bound.maxSize, kMaxFileSize);
    if (header && bound.sizeAllowedBy) allowed = std::min(allowed, bound.sizeAllowedBy(header, length));
    if (length <= allowed) return true;
    refusedSize = length;
    return false;
}

void MemFile::hold(void* block, uint32_t length) {
    block_.reset(static_cast<uint8_t*>(block));
    data = block_.get();
    size = length;
}

bool MemFile::openArchive(const char* file, const char* archive, const char* password,
                          const FileBound& bound) {
    void* block = nullptr;
    unsigned long length = 0;
    const std::string archivePath = resolvePath(archive);
    // The member's header says its size: nothing is unpacked beyond the bound.
    unsigned long long announced = 0;
    const int kind = urarlib_size(&announced, file, archivePath.c_str());
    isFolder = kind == 2;
    uint8_t header[256];
    if (kind == 1 &&
        (!withinBound(announced, bound, nullptr) ||
         (bound.sizeAllowedBy && bound.headerSize <= sizeof header && announced >= bound.headerSize &&
          urarlib_peek(header, bound.headerSize, file, archivePath.c_str(), password ? password : "") &&
          !withinBound(announced, bound, header)))) {
        why = "file too large";
        return false;
    }
    urarlib_watch(watcher, watchContext);
    if (!urarlib_get(&block, &length, file, archivePath.c_str(), password ? password : "")) {
        std::free(block);
        why = urarlib_error();
        return false;
    }
    if (!block || length > kMaxFileSize) {
        std::free(block);
        why = "file too large";
        return false;
    }
    hold(block, static_cast<uint32_t>(length));
    return true;
}

bool MemFile::peekArchive(const char* file, const char* archive, const char* password, void* destination,
                          uint32_t count, uint64_t* memberSize) {
    if (!file || !archive || archive[0] == '\0') return false;
    const std::string archivePath = resolvePath(archive);
    unsigned long long size = 0;
    if (urarlib_size(&size, file, archivePath.c_str()) != 1 || size < count) return false;
    if (!urarlib_peek(destination, count, file, archivePath.c_str(), password ? password : "")) return false;
    if (memberSize) *memberSize = size;
    return true;
}

bool MemFile::openDisk(const char* file, const FileBound& bound) {
    uint64_t fileSize = 0;
    FileProblem problem = FileProblem::None;
    // Opened whatever its size, so a refusal can say the size.
    std::FILE* f = openRegularForReading(resolvePath(file), UINT64_MAX, &fileSize, &problem);
    if (!f) {
        why = describe(problem);
        return false;
    }
    uint8_t header[256];
    const bool refused =
        !withinBound(fileSize, bound, nullptr) ||
        (bound.sizeAllowedBy && bound.headerSize <= sizeof header && fileSize >= bound.headerSize &&
         std::fread(header, 1, bound.headerSize, f) == bound.headerSize && !withinBound(fileSize, bound, header));
    if (refused || std::fseek(f, 0, SEEK_SET) != 0) {
        why = describe(refused ? FileProblem::TooLarge : FileProblem::CannotOpen);
        std::fclose(f);
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(fileSize);
    // At least one byte so a zero-byte file still holds a block.
    std::unique_ptr<uint8_t, FreeBlock> block(static_cast<uint8_t*>(std::malloc(length ? length : 1)));
    const bool ok = block && std::fread(block.get(), 1, length, f) == length;
    std::fclose(f);
    if (!ok) {
        why = block ? "cannot be read" : "out of memory";
        return false;
    }
    hold(block.release(), length);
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

bool MemFile::assign(const void* bytes, size_t count) {
    release();
    if (count >= (uint64_t(1) << 32) || (count && !bytes)) return false;
    std::unique_ptr<uint8_t, FreeBlock> block(static_cast<uint8_t*>(std::malloc(count ? count : 1)));
    if (!block) return false;
    if (count) std::memcpy(block.get(), bytes, count);
    hold(block.release(), static_cast<uint32_t>(count));
    loaded = true;
    return true;
}

void MemFile::release() {
    block_.reset();
    data = nullptr;
    size = 0;
    cursor = 0;
    loaded = false;
}

}  // namespace nv
