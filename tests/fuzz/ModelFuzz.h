#pragma once
// What the converter's two fuzz targets share: the conversion's options
// from byte 0 of an input, and the checks on what the build stage gave.
// Byte 0: bit 2 separate records, 3 fit, 5 a crease angle of 0, 6 a
// texture-coordinate scale of 1e-3, 7 a merged record's name; the other
// bits are each target's own.
#include "tools/nvscene/SceneConvert.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nvfuzz {

inline nv::ConvertOptions modelOptions(uint8_t bits, nv::UvProjection projection) {
    nv::ConvertOptions options;
    options.merge = (bits & 4) == 0;
    options.fit = (bits & 8) != 0;
    options.projection = projection;
    options.creaseDegrees = (bits & 32) ? 0.0f : 50.0f;
    options.uvScale = (bits & 64) ? 1e-3f : 1.0f;
    if (bits & 128) options.name = "fuzz";
    return options;
}

inline bool allFinite(const std::vector<float>& v) {
    for (float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

// What converts must encode as a scene file with finite numbers only; what
// does not must say why and give nothing.
inline void checkConverted(bool ok, const nv::ConvertOptions& options, const std::vector<nv::SceneFileMesh>& meshes,
                           const std::string& error) {
    if (!ok) {
        if (error.empty() || !meshes.empty()) {
            std::fprintf(stderr, "a refused model must say why and give no mesh\n");
            std::abort();
        }
        return;
    }
    if (meshes.empty() || (options.merge && meshes.size() != 1)) {
        std::fprintf(stderr, "%zu meshes converted (merge %d)\n", meshes.size(), int(options.merge));
        std::abort();
    }
    for (const nv::SceneFileMesh& m : meshes) {
        if (!allFinite(m.positions) || !allFinite(m.normals) || !allFinite(m.texCoords) ||
            !std::isfinite(m.position[0]) || !std::isfinite(m.position[1]) || !std::isfinite(m.position[2])) {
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
}

}  // namespace nvfuzz
