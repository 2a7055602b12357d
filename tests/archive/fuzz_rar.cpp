// libFuzzer target for the RAR reader. Archives go through the container,
// cipher and decoder; other inputs are fed to the decoder as a raw stream,
// twice, the second time as a solid continuation. The reader and the
// decoder live across inputs, as they do in a run that loads many members:
// nothing is allocated or cleared per input beyond what the input needs.
#include "archive/Rar20Decoder.h"
#include "archive/RarArchive.h"

#include <cstring>
#include <vector>

namespace {

const char* const kPasswords[] = {"password", "zyxwvuts"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One reader per password, so each keeps its key schedule.
    static nv::rar::Archive readers[2];
    static nv::rar::Rar20Decoder decoder;
    static std::vector<uint8_t> out, packed;

    if (size >= 4 && std::memcmp(data, "Rar!", 4) == 0) {
        nv::rar::Archive& ar = readers[size & 1];
        if (ar.openMemory(data, size) != nv::rar::Error::None) return 0;
        // In order, so solid members continue the stream the decoder holds.
        const size_t n = ar.members().size() < 32 ? ar.members().size() : 32;
        for (size_t i = 0; i < n; ++i) {
            ar.extract(i, "", out);
            if (ar.members()[i].encrypted) ar.extract(i, kPasswords[size & 1], out);
        }
        ar.find("a\\b.txt");
        return 0;
    }
    packed.assign(data, data + size);
    packed.resize(size + nv::rar::Rar20Decoder::kInputPadding, 0);
    const uint64_t unpSize = size ? uint64_t(data[0]) << 10 : 0;
    out.resize(size_t(unpSize));
    if (decoder.decodeFile(packed.data(), size, unpSize, false, out.data()))
        decoder.decodeFile(packed.data(), size, unpSize, true, out.data());
    return 0;
}
