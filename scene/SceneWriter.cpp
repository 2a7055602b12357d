#include "scene/SceneWriter.h"

#include "platform/Path.h"
#include "platform/AtomicFile.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace nv {
namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(out, bits);
}

void putName(std::vector<uint8_t>& out, const std::string& name) {
    size_t start = out.size();
    out.resize(start + kSceneNameSize, 0);
    std::memcpy(out.data() + start, name.data(), name.size());  // checked shorter than 32
}

bool refuse(std::string* problem, const std::string& text) {
    if (problem) *problem = text;
    return false;
}

}  // namespace

bool checkSceneFileMesh(const SceneFileMesh& m, std::string* problem) {
    if (m.name.size() >= kSceneNameSize) return refuse(problem, "mesh name longer than 31 characters");
    if (m.shader.size() >= kSceneNameSize)
        return refuse(problem, "shader name longer than 31 characters");
    if (m.name.find('\0') != std::string::npos || m.shader.find('\0') != std::string::npos)
        return refuse(problem, "name holds a NUL character");
    if (m.positions.size() % 3 != 0) return refuse(problem, "positions not a multiple of 3");
    if (m.indices.size() % 3 != 0) return refuse(problem, "indices not a multiple of 3");
    const size_t v = m.positions.size() / 3;
    if (m.texCoords.size() != 2 * v)
        return refuse(problem, "texture coordinates do not match the vertices");
    if (m.normals.size() != 3 * v) return refuse(problem, "normals do not match the vertices");
    // The record's size must stay a 32-bit quantity.
    if (sceneRecordSize(v, m.indices.size() / 3) > std::numeric_limits<uint32_t>::max())
        return refuse(problem, "mesh too large");
    for (uint32_t i : m.indices)
        if (i >= v) return refuse(problem, "triangle index not below the vertex count");
    if (problem) problem->clear();
    return true;
}

bool encodeSceneFile(const std::vector<SceneFileMesh>& meshes, std::vector<uint8_t>& out,
                     std::string* problem) {
    out.clear();
    if (meshes.size() > std::numeric_limits<uint32_t>::max()) return refuse(problem, "too many meshes");
    uint64_t total = kSceneHeaderSize;
    for (const SceneFileMesh& m : meshes) {
        std::string why;
        if (!checkSceneFileMesh(m, &why))
            return refuse(problem, "mesh '" + m.name.substr(0, 31) + "': " + why);
        total += sceneRecordSize(m.vertexCount(), m.triangleCount());
    }
    if (total > kMaxSceneFileSize)
        return refuse(problem, "scene of " + std::to_string(total) + " bytes, more than the reader takes (" +
                                   std::to_string(kMaxSceneFileSize) + ")");
    out.reserve(static_cast<size_t>(total));

    out.insert(out.end(), kSceneIdText, kSceneIdText + kSceneIdSize);  // includes the NUL
    putU32(out, kSceneFormatVersion);
    putU32(out, static_cast<uint32_t>(meshes.size()));
    for (const SceneFileMesh& m : meshes) {
        putName(out, m.name);
        putName(out, m.shader);
        for (float f : m.position) putF32(out, f);
        putU32(out, m.triangleCount());  // the triangle count comes first
        putU32(out, m.vertexCount());
        for (float f : m.positions) putF32(out, f);
        for (float f : m.texCoords) putF32(out, f);
        for (float f : m.normals) putF32(out, f);
        for (uint32_t i : m.indices) putU32(out, i);
    }
    if (problem) problem->clear();
    return true;
}

bool writeSceneFile(const char* path, const std::vector<SceneFileMesh>& meshes, std::string* problem) {
    if (!path) return refuse(problem, "no file name");
    std::vector<uint8_t> bytes;
    if (!encodeSceneFile(meshes, bytes, problem)) return false;
    const std::string resolved = resolvePath(path);
    // Whole or not at all: a failed write keeps the earlier scene file.
    AtomicFile f;
    if (f.begin(resolved) && f.write(bytes.data(), bytes.size()) && f.commit()) return true;
    return refuse(problem, f.inTheWay() ? "not a regular file" : f.problem());
}

}  // namespace nv
