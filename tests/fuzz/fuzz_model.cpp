// libFuzzer target for the model converter's build stage: an import record
// as the importer's child process sends it (tools/nvscene/ImportRecord.h),
// read by the parent's decoder, and the scene building from it (node
// transforms, normals, texture coordinates along the surface or projected,
// fitting, the checks against what a scene file can store), under the
// converter's memory bound.
//
// Input: byte 0 picks the projection from its low two bits (box, cylinder,
// field, file), says from bit 4 that a texture-coordinate scale was asked
// for, and the other options as ModelFuzz.h says; the rest is the record.
// A record the decoder refuses must say why. The kept corpus starts from
// the records of fuzz_model_import's OBJ, PLY, glTF and binary glTF inputs
// (tests/fuzz/make_model_seeds.cpp).
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/ModelFuzz.h"
#include "tools/nvscene/ImportRecord.h"
#include "tools/nvscene/ModelImport.h"

#include <utility>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!nvfuzz::enterScratch(argc, argv)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const nv::UvProjection kProjections[] = {nv::UvProjection::Box, nv::UvProjection::Cylinder,
                                                    nv::UvProjection::Field, nv::UvProjection::File};
    const uint8_t bits = data[0];
    nv::ConvertOptions options = nvfuzz::modelOptions(bits, kProjections[bits & 3]);
    options.uvScaleGiven = (bits & 16) != 0;

    nv::ImportRecord record;
    std::string why;
    if (!nv::decodeImportRecord(data + 1, size - 1, nv::kImportBound, record, why)) {
        if (why.empty() || !record.meshes.empty() || !record.placements.empty() || record.failed) {
            std::fprintf(stderr, "a refused record must say why and give nothing\n");
            std::abort();
        }
        return 0;
    }
    std::vector<nv::SceneFileMesh> meshes;
    std::string error;
    nv::ConvertReport report;
    const bool ok = nv::buildScene(std::move(record), "fuzz", options, meshes, error, &report);
    nvfuzz::checkConverted(ok, options, meshes, error);
    return 0;
}
