// Makes seeds for fuzz_model from fuzz_model_import's inputs: each model
// (OBJ, PLY, glTF text or binary, byte 0 as that target reads it) is
// imported as the converter does, in a child process, and the record it
// sends is written with the build stage's options byte, once with the
// input's own projection and once with the field or the file's texture
// coordinates.
//
// usage: make_model_seeds OUTPUT_FOLDER INPUT...
#include "tools/nvscene/ImportChild.h"
#include "tools/nvscene/ImportRecord.h"
#include "tools/nvscene/ModelImport.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_model_seeds OUTPUT_FOLDER INPUT...\n");
        return 2;
    }
    static const char* const kHints[] = {"obj", "ply", "gltf", "glb"};
    int written = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 2) continue;
        const uint8_t bits = uint8_t(bytes[0]);
        const std::string model = bytes.substr(1);
        nv::ImportRecord record;
        std::string error;
        if (!nv::checkModelMemory(model.data(), model.size(), error) ||
            !nv::importInChild(
                [&](nv::ImportRecordWriter& w) {
                    return nv::importModelMemory(model.data(), model.size(), kHints[bits & 3], w);
                },
                nv::importLimits(model.size()), record, error)) {
            std::fprintf(stderr, "make_model_seeds: %s: %s\n", argv[i], error.c_str());
            continue;
        }
        const std::vector<uint8_t> encoded = nv::encodeImportRecord(record);
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        // Options kept; the projection from bit 4 (cylinder or box), then field or file.
        const uint8_t kept = uint8_t(bits & 0xEC);
        const uint8_t own = uint8_t(kept | ((bits & 16) ? 1 : 0));
        const uint8_t other = uint8_t(kept | ((i & 1) ? 2 : 3));
        for (const uint8_t first : {own, other}) {
            const std::string out = std::string(argv[1]) + "/" + name + (first == own ? "-own" : "-uv");
            std::ofstream f(out, std::ios::binary);
            f.put(char(first));
            f.write(reinterpret_cast<const char*>(encoded.data()), std::streamsize(encoded.size()));
            if (!f) {
                std::fprintf(stderr, "make_model_seeds: cannot write %s\n", out.c_str());
                return 1;
            }
            ++written;
        }
    }
    std::printf("make_model_seeds: %d seeds in %s\n", written, argv[1]);
    return 0;
}
