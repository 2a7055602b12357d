#pragma once
// What the converter's import stage hands its build stage: a plain record
// of the model, no importer types. The importer runs in a child process
// (ImportChild.h), which sends the record over a pipe in the small binary
// form written and read here; the build stage (SceneConvert.h) makes scene
// meshes of it.
//
// The record is either a failure (the importer's message, or a refusal of
// the converter's bounds) or the scene: every mesh of the model with its
// positions, normals and texture coordinates if it has them, and its
// triangles (faces of three corners inside the mesh only); then every
// placement of a mesh in the node tree, depth first, with its world matrix
// and the name the record would take (the mesh's, else the node's). A mesh
// the importer left incomplete is sent empty, so placements keep counting
// the model's meshes.
//
// The bytes come from a process that ran hostile input, so the reader
// trusts nothing: every count is checked against what arrives and against
// a bound on the memory the decoded record may take, every index against
// the count it indexes, and the record's end against the stream's. A
// broken record is refused with the reason; it never allocates more than
// the bound, however its counts lie.
//
// The form, little-endian: "NVIR", a version byte, then 'F' with a u32
// length and the message, or 'S' with a u32 mesh count, per mesh a flags
// byte (1: normals, 2: texture coordinates), u32 vertex and triangle
// counts, the floats (3 per vertex for positions and normals, 2 for
// texture coordinates) and the u32 corners; then a u32 placement count,
// per placement a u32 mesh, 16 floats of row-major world matrix and a u32
// length with the name.
#include "tools/nvscene/ParseCost.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nv {

struct ImportedMesh {
    std::vector<float> positions;     // x y z per vertex
    std::vector<float> normals;       // empty, or x y z per vertex
    std::vector<float> uvs;           // empty, or s t per vertex
    std::vector<uint32_t> triangles;  // three per triangle, each below the vertex count
    uint32_t vertexCount() const { return static_cast<uint32_t>(positions.size() / 3); }
};

struct ImportedPlacement {
    uint32_t mesh = 0;  // into ImportRecord::meshes
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::string name;
};

struct ImportRecord {
    bool failed = false;
    std::string failure;  // the importer's or a bound's message when failed
    std::vector<ImportedMesh> meshes;
    std::vector<ImportedPlacement> placements;
};

// Names longer than this are refused (an importer's names hold at most 1024 bytes).
constexpr uint32_t kImportNameLimit = 1024;
constexpr uint32_t kImportFailureLimit = 4096;

// Writes a record piece by piece through `sink` (which takes all it is
// given or returns false), so the child never holds the model twice.
// The calls must come in the record's order: failure() alone, or
// scene(meshes), that many mesh() calls, placements(count) and that many
// placement() calls. False once the sink refused.
class ImportRecordWriter {
public:
    using Sink = std::function<bool(const void* data, size_t size)>;
    explicit ImportRecordWriter(Sink sink) : sink_(std::move(sink)) {}

    bool failure(const std::string& message);
    bool scene(uint32_t meshCount);
    bool mesh(const ImportedMesh& mesh);
    // The same from the importer's arrays: `normals` and `uvs` (2 per
    // vertex) may be null; `triangles` holds three corners each.
    bool mesh(uint32_t vertices, const float* positions, const float* normals, const float* uvs,
              const std::vector<uint32_t>& triangles);
    bool placements(uint32_t count);
    bool placement(const ImportedPlacement& placement);

    // Called once the record's last byte went to the sink (the importer's
    // child ends there, without taking the scene apart).
    void onComplete(std::function<void()> done) { done_ = std::move(done); }

private:
    bool completed();
    bool put(const void* data, size_t size);
    bool putU32(uint32_t v);
    Sink sink_;
    std::function<void()> done_;
    uint32_t placementsLeft_ = 0;
    bool ok_ = true;
};

// The whole record at once, for tests and seeds.
std::vector<uint8_t> encodeImportRecord(const ImportRecord& record);

// Reads one record through `read` (ReadSome: up to n bytes, 0 at the end),
// decoding at most `limitBytes` of meshes, placements and text. False with
// `why` for anything broken; the caller checks that nothing follows.
bool decodeImportRecord(const ReadSome& read, uint64_t limitBytes, ImportRecord& out, std::string& why);

// What the decoder checks of a record made otherwise: matching arrays,
// corners and placements in range.
bool checkImportRecord(const ImportRecord& record, std::string& why);

// The same on bytes in memory, which must hold exactly one record.
bool decodeImportRecord(const uint8_t* data, size_t size, uint64_t limitBytes, ImportRecord& out,
                        std::string& why);

}  // namespace nv
