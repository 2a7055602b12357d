// libFuzzer target for nvview's outside inputs: its command line and its
// cached scene files. The input's first byte splits it: that many bytes
// (at most 255) are the command line, its arguments separated by NUL
// bytes; the rest is a cache entry, read through the cache from the
// scratch folder as nvview reads one. The command line must parse to one
// answer with a reason for every refusal, and a frame pattern it accepts
// must expand to a name without '%'. An entry is used only when every field
// checks out, and whatever it holds is then loaded as a scene against the
// recording GL; a refused entry must be gone afterwards.
#include "scene/Mesh.h"
#include "viewer/ModelCache.h"
#include "viewer/ViewerOptions.h"

#include "resources/VertexArrayMemory.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void commandLine(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back() += static_cast<char>(data[i]);
    }
    nv::ViewerOptions o;
    std::string error;
    const nv::ViewerCommand c = nv::parseViewerArgs(args, o, error);
    if ((c == nv::ViewerCommand::UsageError) == error.empty()) std::abort();
    if (c != nv::ViewerCommand::Run) return;
    if (o.model.empty() || o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384) std::abort();
    if (o.turntable && !o.gif) {
        std::string name;
        if (!nv::expandFramePattern(o.output, o.turntable - 1, name)) std::abort();
        if (name.find('%') != std::string::npos) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!nvfuzz::enterScratch(argc, argv)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nv::FakeEngine engine;
    static const nv::CacheKey key = nv::cacheKey("model", "options");
    static const std::string folder = nvfuzz::scratchDir() + "/cache";
    engine.lines.clear();
    glrec::setRecording(false);

    const size_t split = size ? data[0] : 0;
    const size_t argBytes = split < size - (size ? 1 : 0) ? split : (size ? size - 1 : 0);
    commandLine(data + (size ? 1 : 0), argBytes);
    const uint8_t* entry = data + (size ? 1 : 0) + argBytes;
    const size_t entrySize = size - (size ? 1 : 0) - argBytes;

    ::mkdir(folder.c_str(), 0700);
    const nv::ModelCache cache(folder);
    nvfuzz::writeFile(cache.entryPath(key).c_str(), entry, entrySize);
    std::vector<uint8_t> scene;
    const bool used = cache.load(key, scene);
    struct stat st;
    const bool left = ::stat(cache.entryPath(key).c_str(), &st) == 0;
    if (used != left) std::abort();  // a refused entry is removed, a used one kept
    std::vector<uint8_t> direct;
    if (used != nv::decodeCacheEntry(key, entry, entrySize, direct) || (used && direct != scene)) std::abort();

    if (used) {
        nv::VertexArrayMemory memory;
        memory.allocate(4096, 0, 32, 0.0f, 0.0f);
        engine.vam = &memory;
        nv::MeshLoader loader;
        loader.loadBytes(scene.data(), scene.size(), "cached");
        for (uint32_t i = 0; i < loader.meshCount; ++i)
            if (!loader.meshes[i].indicesValid()) std::abort();
        loader.drawAll();
        engine.vam = nullptr;
    }
    glrec::setRecording(true);
    return 0;
}
