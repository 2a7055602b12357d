#pragma once
// Writes scene files (.vxm): the engine's packed little-endian mesh format,
// byte for byte what MeshLoader reads back (layout: scene/SceneFormat.h).
//
// The writer works from a plain in-memory description and needs neither GL
// nor the engine, so tools can use it to build the data. It refuses (returns
// false, writes nothing) a description the reader would not take back
// unchanged: names of 32 characters or more, array sizes that do not agree
// with each other, a triangle index not below the vertex count.
#include "scene/SceneFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

// One mesh record. Arrays hold plain floats and indices in file order.
struct SceneFileMesh {
    std::string name;                        // at most 31 characters
    std::string shader;                      // at most 31 characters
    float position[3] = {0.0f, 0.0f, 0.0f};  // the mesh's world translation
    std::vector<float> positions;            // x, y, z per vertex
    std::vector<float> texCoords;            // s, t per vertex
    std::vector<float> normals;              // x, y, z per vertex
    std::vector<uint32_t> indices;           // three per triangle

    uint32_t vertexCount() const { return static_cast<uint32_t>(positions.size() / 3); }
    uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
};

// Why a description was refused; empty when it was accepted.
bool checkSceneFileMesh(const SceneFileMesh& mesh, std::string* problem);

// The whole file in memory.
bool encodeSceneFile(const std::vector<SceneFileMesh>& meshes, std::vector<uint8_t>& out,
                     std::string* problem = nullptr);

// Encodes and writes to path (a plain file-system path); false when the
// description is refused or the file cannot be written completely (the
// file then stays as it was, and problem gives the reason, e.g. "No space
// left on device").
bool writeSceneFile(const char* path, const std::vector<SceneFileMesh>& meshes,
                    std::string* problem = nullptr);

}  // namespace nv
