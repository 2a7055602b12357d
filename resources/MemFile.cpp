#include "resources/MemFile.h"

#include "archive/urarlib.h"
#include "platform/Path.h"
#include "platform/RegularFile.h"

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
    if (data) release();
    cursor = 0;
    loaded = false;
    why = "no file named";
    if (!file) return false;
    if (archive && archive[0] != '\0') loaded = openArchive(file, archive, password);
    else loaded = openDisk(file);
    if (loaded) why = "";
    return loaded;
}

void MemFile::hold(void* block, uint32_t length) {
    block_.reset(static_cast<uint8_t*>(block));
    data = block_.get();
    size = length;
}

bool MemFile::openArchive(const char* file, const char* archive, const char* password) {
    void* block = nullptr;
    unsigned long length = 0;
    const std::string archivePath = resolvePath(archive);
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

bool MemFile::openDisk(const char* file) {
    uint64_t fileSize = 0;
    FileProblem problem = FileProblem::None;
    std::FILE* f = openRegularForReading(resolvePath(file), kMaxFileSize, &fileSize, &problem);
    if (!f) {
        why = describe(problem);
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
