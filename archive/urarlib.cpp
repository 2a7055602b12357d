#include "archive/urarlib.h"

#include "archive/RarArchive.h"

#include <cstdlib>
#include <cstring>

extern "C" int urarlib_get(void** output, unsigned long* size, const char* member,
                           const char* archive, const char* password) {
    if (output)
        *output = nullptr;
    if (size)
        *size = 0;
    if (!output || !size || !member || !archive)
        return 0;

    nv::rar::Archive ar;
    if (ar.openFile(archive) != nv::rar::Error::None)
        return 0;
    std::vector<uint8_t> bytes;
    if (ar.extract(member, password ? password : "", bytes) != nv::rar::Error::None)
        return 0;
    // At least one byte so an empty member still gets a non-null block.
    void* block = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!block)
        return 0;
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    *output = block;
    *size = static_cast<unsigned long>(bytes.size());
    return 1;
}
