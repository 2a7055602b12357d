// libFuzzer target for the model converter's import, in this process:
// Assimp's import from memory, its record written and read back, and the
// scene building after it. The converter itself imports in a child process
// (tools/nvscene/ImportChild.h), so what this finds inside the system's
// Assimp fails a conversion but no longer ends the tools; the build stage
// alone is fuzz_model's.
//
// Input: byte 0 picks the format from its low two bits (OBJ, PLY, glTF text,
// glTF binary), the projection from bit 4 (cylinder, else box) and the
// other options as ModelFuzz.h says; the rest is the model. Inputs over
// kMaxModel are refused: a model that size exercises nothing a smaller one
// does not, only memory. The target works in a scratch folder of its own,
// so references to other files name nothing that exists.
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/ModelFuzz.h"
#include "tools/nvscene/ImportRecord.h"
#include "tools/nvscene/ModelImport.h"

#include <cstring>
#include <utility>

namespace {

constexpr size_t kMaxModel = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!nvfuzz::enterScratch(argc, argv)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > kMaxModel) return 0;
    static const char* const kHints[] = {"obj", "ply", "gltf", "glb"};
    const uint8_t bits = data[0];
    const nv::ConvertOptions options =
        nvfuzz::modelOptions(bits, (bits & 16) ? nv::UvProjection::Cylinder : nv::UvProjection::Box);

    std::vector<nv::SceneFileMesh> meshes;
    std::string error;
    nv::ConvertReport report;
    bool ok = nv::checkModelMemory(data + 1, size - 1, error);
    if (ok) {
        std::vector<uint8_t> bytes;
        nv::ImportRecordWriter writer([&bytes](const void* p, size_t n) {
            const size_t at = bytes.size();
            bytes.resize(at + n);
            std::memcpy(bytes.data() + at, p, n);
            return true;
        });
        nv::importModelMemory(data + 1, size - 1, kHints[bits & 3], writer);
        // What the child would send, the parent must read back.
        nv::ImportRecord record;
        std::string why;
        if (!nv::decodeImportRecord(bytes.data(), bytes.size(), nv::kImportBound, record, why)) {
            std::fprintf(stderr, "the import's own record is refused: %s\n", why.c_str());
            std::abort();
        }
        ok = nv::buildScene(std::move(record), "", options, meshes, error, &report);
    }
    nvfuzz::checkConverted(ok, options, meshes, error);
    return 0;
}
