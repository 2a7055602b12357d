// libFuzzer target for the model converter: Assimp's import from memory and
// the scene building after it (node transforms, normals, texture
// coordinates, fitting, the checks against what a scene file can store).
//
// Input: byte 0 picks the format from its low two bits (OBJ, PLY, glTF text,
// glTF binary) and the conversion's options from the others; the rest is
// the model. What converts must encode as a scene file with finite numbers
// only; what does not must say why. Inputs over kMaxModel are refused: a
// model that size exercises nothing a smaller one does not, only memory.
// The target works in a scratch folder of its own, so references to other
// files name nothing that exists.
#include "tests/fuzz/FuzzSupport.h"
#include "tools/nvscene/SceneConvert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxModel = 64 * 1024;

bool finite(const std::vector<float>& v) {
    for (float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!nvfuzz::enterScratch(argc, argv)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > kMaxModel) return 0;
    static const char* const kHints[] = {"obj", "ply", "gltf", "glb"};
    const uint8_t bits = data[0];
    nv::ConvertOptions options;
    options.merge = (bits & 4) == 0;
    options.fit = (bits & 8) != 0;
    options.projection = (bits & 16) ? nv::UvProjection::Cylinder : nv::UvProjection::Box;
    options.creaseDegrees = (bits & 32) ? 0.0f : 50.0f;
    options.uvScale = (bits & 64) ? 1e-3f : 1.0f;
    if (bits & 128) options.name = "fuzz";

    std::vector<nv::SceneFileMesh> meshes;
    std::string error;
    nv::ConvertReport report;
    const bool ok =
        nv::convertModelFromMemory(data + 1, size - 1, kHints[bits & 3], options, meshes, error, &report);
    if (!ok) {
        if (error.empty() || !meshes.empty()) {
            std::fprintf(stderr, "a refused model must say why and give no mesh\n");
            std::abort();
        }
        return 0;
    }
    if (meshes.empty() || (options.merge && meshes.size() != 1)) {
        std::fprintf(stderr, "%zu meshes converted (merge %d)\n", meshes.size(), int(options.merge));
        std::abort();
    }
    for (const nv::SceneFileMesh& m : meshes) {
        if (!finite(m.positions) || !finite(m.normals) || !finite(m.texCoords) || !std::isfinite(m.position[0]) ||
            !std::isfinite(m.position[1]) || !std::isfinite(m.position[2])) {
            std::fprintf(stderr, "mesh '%s' holds a number that is not finite\n", m.name.c_str());
            std::abort();
        }
    }
    std::vector<uint8_t> file;
    std::string why;
    if (!nv::encodeSceneFile(meshes, file, &why)) {
        std::fprintf(stderr, "a converted model cannot be stored: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
