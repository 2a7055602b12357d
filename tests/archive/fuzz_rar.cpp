// libFuzzer target for the RAR reader. Archives go through the container,
// cipher and decoder; other inputs are fed to the decoder as a raw stream,
// twice, the second time as a solid continuation.
#include "archive/Rar20Decoder.h"
#include "archive/RarArchive.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 4 && std::memcmp(data, "Rar!", 4) == 0) {
        nv::rar::Archive ar;
        if (ar.openMemory(data, size) != nv::rar::Error::None)
            return 0;
        std::vector<uint8_t> out;
        const size_t n = ar.members().size() < 32 ? ar.members().size() : 32;
        for (size_t i = 0; i < n; ++i) {
            ar.extract(i, "", out);
            if (ar.members()[i].encrypted)
                ar.extract(i, "password", out);
        }
        ar.find("a\\b.txt");
        return 0;
    }
    std::vector<uint8_t> packed(data, data + size);
    packed.resize(size + nv::rar::Rar20Decoder::kInputPadding, 0);
    nv::rar::Rar20Decoder decoder;
    std::vector<uint8_t> out;
    const uint64_t unpSize = size ? uint64_t(data[0]) << 10 : 0;
    if (decoder.decodeFile(packed.data(), size, unpSize, false, &out))
        decoder.decodeFile(packed.data(), size, unpSize, true, &out);
    return 0;
}
