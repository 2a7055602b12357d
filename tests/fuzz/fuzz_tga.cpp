// libFuzzer target for the TGA loader: each input is a TGA file on disk,
// loaded as a texture (recording GL), then reloaded. A texture that loads
// must have a size its header announced and its file held.
#include "texture/Texture.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"

#include <cstdlib>

namespace {
nv::FakeEngine* g_engine = nullptr;
nv::PlatformDouble* g_platform = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!nvfuzz::enterScratch(argc, argv)) return 0;
    g_engine = new nv::FakeEngine();
    g_platform = new nv::PlatformDouble();
    g_platform->install();
    glrec::setRecording(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nvfuzz::writeFile("in.tga", data, size);
    nv::Texture t;
    if (t.loadTga("in.tga", "", "")) {
        const uint64_t bpp = t.hasAlpha ? 4 : 3;
        if (t.width == 0 || t.height == 0 || 18 + uint64_t{t.width} * t.height * bpp > size)
            std::abort();
        if (!t.reload("", "")) std::abort();  // the same file again
    }
    return 0;
}
