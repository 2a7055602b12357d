#pragma once
// The layout of scene files (.vxm), shared by the reader (scene/Mesh.cpp,
// scene/MeshLoader.cpp) and the writer (scene/SceneWriter.cpp). Every number
// is little-endian and 4 bytes unless said otherwise. Sizes and offsets,
// and the decoding of one number; no file access here.
//
//   header  identification block (19 bytes), format field, mesh count
//   record  per mesh: name, shader name, position (3 floats), triangle
//           count, vertex count, then the arrays: positions (3 floats a
//           vertex), texture coordinates (2), normals (3), indices (3 a
//           triangle)
#include <cstdint>

namespace nv {

// File header.
constexpr uint32_t kSceneIdSize = 19;         // identification block
constexpr uint32_t kSceneVersionOffset = 19;  // the reader ignores this field
constexpr uint32_t kSceneMeshCountOffset = 23;
constexpr uint32_t kSceneHeaderSize = 27;
// What our writer puts in the identification block (the reader ignores it).
constexpr char kSceneIdText[kSceneIdSize + 1] = "Nivora2 scene file";
constexpr uint32_t kSceneFormatVersion = 1;

// Fixed part of a mesh record, offsets from the record's start.
constexpr uint32_t kSceneNameSize = 32;  // name fields, NUL-terminated inside
constexpr uint32_t kSceneRecordName = 0;
constexpr uint32_t kSceneRecordShader = 32;
constexpr uint32_t kSceneRecordPosition = 64;   // x, y, z
constexpr uint32_t kSceneRecordTriangles = 76;  // the triangle count comes first
constexpr uint32_t kSceneRecordVertices = 80;
constexpr uint32_t kSceneRecordFixedSize = 84;

// The arrays after the fixed part, each whole array after the previous one.
constexpr uint32_t kScenePositionBytes = 12;  // a vertex's position
constexpr uint32_t kSceneTexCoordBytes = 8;   // a vertex's texture coordinate
constexpr uint32_t kSceneNormalBytes = 12;    // a vertex's normal
constexpr uint32_t kSceneTriangleBytes = 12;  // a triangle's three indices
constexpr uint32_t kSceneVertexBytes = kScenePositionBytes + kSceneTexCoordBytes + kSceneNormalBytes;

constexpr uint64_t sceneArraysSize(uint64_t vertices, uint64_t triangles) {
    return kSceneVertexBytes * vertices + kSceneTriangleBytes * triangles;
}
constexpr uint64_t sceneRecordSize(uint64_t vertices, uint64_t triangles) {
    return kSceneRecordFixedSize + sceneArraysSize(vertices, triangles);
}

// The most a scene file holds: 2 Mi vertices and 2 Mi triangles in all
// (about 88 MiB), many times a detailed model. Loading copies the arrays
// once, so this also bounds the memory a scene takes. Larger files are
// refused before they are read, and the writer makes none.
constexpr uint64_t kMaxSceneVertices = 1u << 21;
constexpr uint64_t kMaxSceneTriangles = 1u << 21;
constexpr uint64_t kMaxSceneFileSize =
    kSceneHeaderSize + sceneRecordSize(kMaxSceneVertices, kMaxSceneTriangles);

// The 4-byte little-endian number at b.
inline uint32_t sceneU32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The writer puts the fields one after the other; the offsets must agree.
static_assert(kSceneVersionOffset == kSceneIdSize);
static_assert(kSceneMeshCountOffset == kSceneVersionOffset + 4);
static_assert(kSceneHeaderSize == kSceneMeshCountOffset + 4);
static_assert(kSceneRecordShader == kSceneRecordName + kSceneNameSize);
static_assert(kSceneRecordPosition == kSceneRecordShader + kSceneNameSize);
static_assert(kSceneRecordTriangles == kSceneRecordPosition + 3 * 4);
static_assert(kSceneRecordVertices == kSceneRecordTriangles + 4);
static_assert(kSceneRecordFixedSize == kSceneRecordVertices + 4);

}  // namespace nv
