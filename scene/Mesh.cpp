#include "scene/Mesh.h"

#include "core/EngineContext.h"
#include "resources/MemFile.h"
#include "resources/VertexArrayMemory.h"
#include "scene/InParts.h"
#include "scene/SceneFormat.h"
#include "scene/VectorMemory.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "scene files are read straight into the arrays: little-endian hosts only"
#endif

namespace nv {
namespace {

constexpr uint32_t kUnassigned = std::numeric_limits<uint32_t>::max();

bool fail(std::string* problem, const std::string& text) {
    if (problem) *problem = text;
    return false;
}

float leFloat(const uint8_t* b) {
    const uint32_t bits = sceneU32(b);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A name field cut at 31 characters when it has no NUL of its own.
std::string fieldText(const uint8_t* field) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, kSceneObjectNameSize - 1));
}

// Numbers in order of first use: remap[old] is the new number, and vertices
// no index names keep their order after the used ones. The renumbered
// indices go to out; remap has room for vertices numbers, and so has order
// when given, for the old number of each new one. False when an index is
// not below vertices.
bool firstUseOrder(const uint8_t* in, size_t corners, uint32_t vertices, uint32_t* remap, uint32_t* out,
                   uint32_t* order = nullptr) {
    std::fill_n(remap, vertices, kUnassigned);
    uint32_t next = 0;
    for (size_t i = 0; i < corners; ++i) {
        uint32_t v;
        std::memcpy(&v, in + 4 * i, sizeof v);
        if (v >= vertices) return false;
        if (remap[v] == kUnassigned) {
            if (order) order[next] = v;
            remap[v] = next++;
        }
        out[i] = remap[v];
    }
    for (uint32_t v = 0; v < vertices; ++v)
        if (remap[v] == kUnassigned) {
            if (order) order[next] = v;
            remap[v] = next++;
        }
    return true;
}

}  // namespace

Mesh::Mesh(bool local) : localArrays(local) {}

Mesh::~Mesh() = default;

void Mesh::pointRenderAtOwnArrays() {
    renderPositions = positions.data();
    renderNormals = normals.data();
    renderTexCoords = texCoords.data();
}

void Mesh::allocateVertices(uint32_t count) {
    sizeVertexArrays(count);
    takeRenderArrays(count);
}

void MeshMemory::make(uint32_t v, uint32_t t, uint32_t helpers) {
    made = false;
    weldedFrom = nullptr;
    planesFrom = nullptr;
    planesDone = 0;
    for (std::vector<float>* a : {&positions, &normals, &texCoords}) {
        const size_t n = (a == &texCoords ? 2 : 3) * static_cast<size_t>(v);
        reserveHugePages(*a, n);
        a->assign(n, 0.0f);
    }
    reserveHugePages(indices, 3 * static_cast<size_t>(t));
    indices.assign(3 * static_cast<size_t>(t), 0u);
    edges.prepare(v, t, helpers);
    // (Their pages brought in now, not by the passes that fill them.)
    for (PageBlock<uint32_t>* a : {&fileWeld, &lowest, &remap, &order}) {
        a->assign(v);
        a->faultIn();
    }
    area.assign(t);
    area.faultIn();
    vertices = v;
    triangles = t;
    made = true;
}

void MeshMemory::planesAhead(const uint8_t* filePositions, const uint8_t* fileIndices, size_t from, size_t to) {
    if (!made || weldedFrom != filePositions || from != (planesFrom == fileIndices ? planesDone : 0) ||
        to > triangles || to < from)
        return;
    facePlanes(filePositions, vertices, fileIndices, from, to, edges.planes.data(), area.data());
    planesFrom = fileIndices;
    planesDone = to;
}

void MeshMemory::weldAhead(const uint8_t* filePositions) {
    if (!made) return;
    weldPositions(filePositions, vertices, fileWeld.data(), edges.weldTable());
    weldedFrom = filePositions;
}

void Mesh::sizeVertexArrays(uint32_t count) {
    if (sized_ && positions.size() == 3 * size_t{count} && normals.size() == 3 * size_t{count} &&
        texCoords.size() == 2 * size_t{count})
        return;
    for (std::vector<float>* a : {&positions, &normals, &texCoords}) {
        const size_t n = (a == &texCoords ? 2 : 3) * static_cast<size_t>(count);
        if (a->capacity() < n) {
            a->clear();
            reserveHugePages(*a, n);
        }
        a->assign(n, 0.0f);
    }
}

void Mesh::takeRenderArrays(uint32_t count) {
    vertexCount = count;
    if (localArrays) {
        pointRenderAtOwnArrays();
        return;
    }
    EngineContext* e = engineContext();
    VertexArrayMemory* memory = e ? e->vertexMemory() : nullptr;
    uint8_t* p = nullptr;
    uint8_t* n = nullptr;
    uint8_t* t = nullptr;
    const uint64_t bytes3 = 12ull * count;
    if (memory && bytes3 <= std::numeric_limits<uint32_t>::max()) {
        p = memory->take(static_cast<uint32_t>(bytes3));
        n = p ? memory->take(static_cast<uint32_t>(bytes3)) : nullptr;
        t = n ? memory->take(8u * count) : nullptr;
    }
    if (!p || !n || !t) {
        // Drawing from the owned arrays is slower but loses nothing.
        localArrays = true;
        pointRenderAtOwnArrays();
        if (e)
            e->print("> mesh '%s' draws from its own arrays: no room in the vertex array memory", name);
        return;
    }
    renderPositions = reinterpret_cast<float*>(p);
    renderNormals = reinterpret_cast<float*>(n);
    renderTexCoords = reinterpret_cast<float*>(t);
}

void Mesh::allocateTriangles(uint32_t count) {
    triangleCount = count;
    if (sized_ && indices.size() == 3 * size_t{count}) return;
    if (indices.capacity() < 3 * static_cast<size_t>(count)) {
        indices.clear();
        reserveHugePages(indices, 3 * static_cast<size_t>(count));
    }
    indices.assign(3 * static_cast<size_t>(count), 0u);
}

bool Mesh::indicesValid() const {
    if (indices.size() < 3 * static_cast<size_t>(triangleCount)) return false;
    if (positions.size() < 3 * static_cast<size_t>(vertexCount)) return false;
    for (size_t i = 0; i < 3 * static_cast<size_t>(triangleCount); ++i)
        if (indices[i] >= vertexCount) return false;
    return true;
}

void Mesh::offsetTexCoords(float du, float dv) {
    for (size_t i = texCoords.size() / 2; i-- > 0;) {
        texCoords[2 * i] += du;
        texCoords[2 * i + 1] += dv;
    }
}

void Mesh::scaleTexCoords(float su, float sv) {
    for (size_t i = texCoords.size() / 2; i-- > 0;) {
        texCoords[2 * i] *= su;
        texCoords[2 * i + 1] *= sv;
    }
}

void Mesh::computeNormals() {
    if (!indicesValid() || normals.size() < 3 * static_cast<size_t>(vertexCount)) return;
    std::fill(normals.begin(), normals.end(), 0.0f);
    auto at = [this](uint32_t v) {
        return Vec4(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2], 0.0f);
    };
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const Vec4 p[3] = {at(indices[3 * t]), at(indices[3 * t + 1]), at(indices[3 * t + 2])};
        const Vec4 n = (p[1] - p[0]).cross(p[2] - p[0]);  // unnormalised: big faces weigh more
        for (const Vec4& corner : p)
            for (uint32_t v = 0; v < vertexCount; ++v)
                if (positions[3 * v] == corner.x && positions[3 * v + 1] == corner.y &&
                    positions[3 * v + 2] == corner.z) {
                    normals[3 * v] += n.x;
                    normals[3 * v + 1] += n.y;
                    normals[3 * v + 2] += n.z;
                }
    }
    for (uint32_t v = 0; v < vertexCount; ++v) {
        Vec4 n(normals[3 * v], normals[3 * v + 1], normals[3 * v + 2], 0.0f);
        n.normalize();
        normals[3 * v] = n.x;
        normals[3 * v + 1] = n.y;
        normals[3 * v + 2] = n.z;
    }
}

void PositionBox::grow(const float* positions, size_t from, size_t to) {
    for (size_t v = from; v < to; ++v) {
        const float* p = positions + 3 * v;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
        farthest = std::max(farthest, p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    }
}

void PositionBox::join(const PositionBox& later) {
    // (min and max keep the earlier of equal values, as one pass does.)
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], later.lo[a]);
        hi[a] = std::max(hi[a], later.hi[a]);
    }
    farthest = std::max(farthest, later.farthest);
}

void Mesh::computeBounds() {
    const size_t count = std::min<size_t>(vertexCount, positions.size() / 3);
    PositionBox box;
    box.grow(positions.data(), 0, count);
    takeBounds(box, count);
}

void Mesh::takeBounds(const PositionBox& box, size_t count) {
    if (count == 0) {
        // No box at all: a zero size rather than -infinity.
        extents[0] = extents[1] = extents[2] = 0.0f;
    } else {
        extents[0] = box.hi[0] - box.lo[0];
        extents[1] = box.hi[2] - box.lo[2];
        extents[2] = box.hi[1] - box.lo[1];
    }
    bounds.radius = std::sqrt(box.farthest);
}

void Mesh::recentre() {
    const size_t count = std::min<size_t>(vertexCount, positions.size() / 3);
    if (count == 0) return;
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (size_t v = 0; v < count; ++v)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], positions[3 * v + a]);
            hi[a] = std::max(hi[a], positions[3 * v + a]);
        }
    const float c[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
    for (size_t v = 0; v < count; ++v)
        for (int a = 0; a < 3; ++a) positions[3 * v + a] -= c[a];
    // Along the mesh's own axes, so that a placed or turned mesh stays put.
    SceneObject::translate(c[0], c[1], c[2]);
    computeBounds();
    bounds.centre = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
    // The face planes moved with the positions.
    if (edges.builtFor(vertexCount, triangleCount)) buildEdges();
}

void Mesh::reorderVertices() {
    if (!indicesValid()) return;
    const size_t corners = 3 * static_cast<size_t>(triangleCount);
    std::vector<uint32_t> remap(vertexCount);
    std::vector<uint32_t> newIndices(corners);
    firstUseOrder(reinterpret_cast<const uint8_t*>(indices.data()), corners, vertexCount, remap.data(),
                  newIndices.data());

    std::vector<float> newPositions(3 * static_cast<size_t>(vertexCount));
    std::vector<float> newNormals(3 * static_cast<size_t>(vertexCount));
    std::vector<float> newTexCoords(2 * static_cast<size_t>(vertexCount));
    const bool haveNormals = normals.size() >= newNormals.size();
    const bool haveTexCoords = texCoords.size() >= newTexCoords.size();
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const size_t to = remap[v];
        for (int a = 0; a < 3; ++a) newPositions[3 * to + a] = positions[3 * size_t{v} + a];
        if (haveNormals)
            for (int a = 0; a < 3; ++a) newNormals[3 * to + a] = normals[3 * size_t{v} + a];
        if (haveTexCoords)
            for (int a = 0; a < 2; ++a) newTexCoords[2 * to + a] = texCoords[2 * size_t{v} + a];
    }
    positions.swap(newPositions);
    normals.swap(newNormals);
    texCoords.swap(newTexCoords);
    indices.swap(newIndices);
    if (localArrays) pointRenderAtOwnArrays();
    upload();
    // Edge ends are vertex numbers, which have just changed.
    if (edges.builtFor(vertexCount, triangleCount)) buildEdges();
}

void Mesh::upload() {
    if (localArrays) return;
    if (renderPositions && !positions.empty())
        std::memcpy(renderPositions, positions.data(), positions.size() * sizeof(float));
    if (renderNormals && !normals.empty())
        std::memcpy(renderNormals, normals.data(), normals.size() * sizeof(float));
    if (renderTexCoords && !texCoords.empty())
        std::memcpy(renderTexCoords, texCoords.data(), texCoords.size() * sizeof(float));
}

bool Mesh::copyTo(Mesh& other) const {
    const size_t v = vertexCount, c = 3 * static_cast<size_t>(triangleCount);
    if (positions.size() < 3 * v || normals.size() < 3 * v || texCoords.size() < 2 * v ||
        indices.size() < c)
        return false;
    if (other.positions.size() < 3 * v || other.normals.size() < 3 * v ||
        other.texCoords.size() < 2 * v || other.indices.size() < c)
        return false;
    std::copy_n(texCoords.begin(), 2 * v, other.texCoords.begin());
    std::copy_n(positions.begin(), 3 * v, other.positions.begin());
    std::copy_n(normals.begin(), 3 * v, other.normals.begin());
    std::copy_n(indices.begin(), c, other.indices.begin());
    return true;
}

bool Mesh::read(MemFile& file, std::string* problem, uint32_t helpers) {
    uint8_t head[kSceneRecordFixedSize];
    if (!file.read(head, sizeof head)) return fail(problem, "the file ends inside a mesh header");
    const std::string meshName = fieldText(head + kSceneRecordName);
    const std::string shaderName = fieldText(head + kSceneRecordShader);
    const uint8_t* at = head + kSceneRecordPosition;
    const float where[3] = {leFloat(at), leFloat(at + 4), leFloat(at + 8)};
    const uint32_t t = sceneU32(head + kSceneRecordTriangles);
    const uint32_t v = sceneU32(head + kSceneRecordVertices);

    const uint64_t need = sceneArraysSize(v, t);
    const uint64_t left = file.size >= file.cursor ? file.size - file.cursor : 0;
    if (need > left) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the file ends before the %u vertices and %u triangles of mesh '%s'", v, t,
                      meshName.c_str());
        return fail(problem, text);
    }
    setName(meshName.c_str());
    // The arrays are taken in place and put straight into first-use order:
    // one pass over each instead of a copy and then a reordered copy.
    const uint8_t *filePositions = nullptr, *fileTexCoords = nullptr, *fileNormals = nullptr,
                  *fileIndices = nullptr;
    const bool arrays = file.take(&filePositions, kScenePositionBytes * v) &&
                        file.take(&fileTexCoords, kSceneTexCoordBytes * v) &&
                        file.take(&fileNormals, kSceneNormalBytes * v) &&
                        file.take(&fileIndices, kSceneTriangleBytes * t);
    if (!arrays) return fail(problem, "the file ends inside the arrays of mesh '" + meshName + "'");
    MeshMemory* memory = offered_;
    offered_ = nullptr;
    sized_ = memory && memory->made && memory->vertices == v && memory->triangles == t;
    if (sized_) {
        positions.swap(memory->positions);
        texCoords.swap(memory->texCoords);
        normals.swap(memory->normals);
        indices.swap(memory->indices);
        edges.takePrepared(memory->edges);
        memory->made = false;
    }
    bool inRange = false;
    const bool big = edgeBuildParts(t, helpers) > 1;
    const bool welding = big && sized_ && edges.preparedFor(v, t) && memory->fileWeld.size() >= v &&
                         memory->lowest.size() >= v && memory->remap.size() >= v && memory->order.size() >= v &&
                         memory->area.size() >= t;
    // The new number of each old vertex: made ahead with the rest of the memory.
    PageBlock<uint32_t> ownRemap(welding ? 0 : v);
    uint32_t* remap = welding ? memory->remap.data() : ownRemap.data();
    // Which triangles have area, noted as their planes are found.
    uint8_t* area = welding ? memory->area.data() : nullptr;
    // The file's vertex old to its place at.
    auto moveVertex = [&](size_t old, size_t at) {
        std::memcpy(&positions[3 * at], filePositions + kScenePositionBytes * old, kScenePositionBytes);
        std::memcpy(&texCoords[2 * at], fileTexCoords + kSceneTexCoordBytes * old, kSceneTexCoordBytes);
        std::memcpy(&normals[3 * at], fileNormals + kSceneNormalBytes * old, kSceneNormalBytes);
    };
    auto scatter = [&](size_t from, size_t to) {
        for (size_t old = from; old < to; ++old) moveVertex(old, remap[old]);
    };
    // Welded already from these bytes while the member was extracted, and
    // the planes of the first planesDone triangles found; the others are
    // found from the file's arrays too (the same corners, so the same bits).
    const bool weldedAhead = welding && memory->weldedFrom == filePositions;
    const size_t planesDone = weldedAhead && memory->planesFrom == fileIndices ? memory->planesDone : 0;
    // Planes found from other bytes are not taken: a triangle without area
    // here must keep a plane of zeros.
    if (welding && planesDone < memory->planesDone) std::fill_n(edges.planes.begin(), 4 * memory->planesDone, 0.0f);
    if (welding) {
        // The memory is ready. The weld needs the file's positions alone and
        // comes out the same in any vertex order: a helper welds them (or,
        // welded ahead, finds the face planes left) while the vertices are
        // renumbered here, then moves the last third of them while this
        // thread moves the rest, turns the weld's numbers into the new ones,
        // and each takes the bounds of what it moved. Not welded ahead, this
        // thread moves them all and then finds the face planes.
        allocateTriangles(t);
        sizeVertexArrays(v);
        takeRenderArrays(v);
        // By new numbers (each thread writes its own part of the arrays).
        uint32_t* order = memory->order.data();
        auto gather = [&](size_t from, size_t to) {
            for (size_t at = from; at < to; ++at) moveVertex(order[at], at);
        };
        const size_t split = weldedAhead ? partStart(v, 2, 3) : v;
        PositionBox boxes[2];
        // 1: renumbered, 2: given up.
        enum : int { kRenumbered = 1, kGivenUp = 2 };
        std::atomic<int> state{0};
        inParts(2, [&](uint32_t k) {
            if (k == 0) {
                // Given up however this part ends before the renumbering is
                // done, so the helper never waits in vain.
                struct GiveUp {
                    std::atomic<int>& state;
                    ~GiveUp() {
                        if (state.load(std::memory_order_relaxed) != kRenumbered)
                            state.store(kGivenUp, std::memory_order_release);
                    }
                } giveUp{state};
                inRange = firstUseOrder(fileIndices, 3 * size_t{t}, v, remap, indices.data(), order);
                if (!inRange) return;
                state.store(kRenumbered, std::memory_order_release);
                gather(0, split);
                boxes[0].grow(positions.data(), 0, split);
                if (!weldedAhead) facePlanes(filePositions, v, fileIndices, 0, t, edges.planes.data(), area);
                return;
            }
            uint32_t* fileWeld = memory->fileWeld.data();
            if (weldedAhead) facePlanes(filePositions, v, fileIndices, planesDone, t, edges.planes.data(), area);
            else weldPositions(filePositions, v, fileWeld, edges.weldTable());
            int seen;
            while ((seen = state.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
            if (seen == kGivenUp) return;
            gather(split, v);
            boxes[1].grow(positions.data(), split, v);
            // A position's lowest new number: fileWeld names each position by
            // its lowest old vertex, which comes before the others.
            uint32_t* lowest = memory->lowest.data();
            for (uint32_t old = 0; old < v; ++old) {
                const uint32_t first = fileWeld[old], now = remap[old];
                lowest[first] = first == old ? now : std::min(lowest[first], now);
            }
            uint32_t* welded = edges.welded.data();
            for (uint32_t old = 0; old < v; ++old) welded[remap[old]] = lowest[fileWeld[old]];
        });
        if (inRange) {
            boxes[0].join(boxes[1]);
            takeBounds(boxes[0], v);
        }
    } else {
        // A big mesh's vertex arrays are made on a helper while the indices
        // are renumbered here; the render arrays are taken here (the engine's memory).
        const uint32_t parts = big && !sized_ ? 2 : 1;
        inParts(parts, [&](uint32_t k) {
            if (k == 0) {
                allocateTriangles(t);
                inRange = firstUseOrder(fileIndices, 3 * size_t{t}, v, remap, indices.data());
            }
            if (k == parts - 1) sizeVertexArrays(v);
        });
        takeRenderArrays(v);
        if (inRange) {
            const uint32_t halves = big ? 2 : 1;
            inParts(halves, [&](uint32_t k) { scatter(partStart(v, k, halves), partStart(v, k + 1, halves)); });
            computeBounds();
        }
    }
    sized_ = false;
    if (!inRange) {
        edges.clear();
        char text[160];
        std::snprintf(text, sizeof text, "mesh '%s' names a vertex beyond its %u vertices",
                      meshName.c_str(), v);
        return fail(problem, text);
    }
    upload();
    EngineContext* e = engineContext();
    shader = e ? e->getShader(shaderName.c_str()) : nullptr;
    SceneObject::setPosition(where[0], where[1], where[2]);
    if (welding) edges.buildFromWeld(indices, vertexCount, triangleCount, kOutlineCreaseDegrees, helpers, area);
    else buildEdges(kOutlineCreaseDegrees, helpers);
    return true;
}

bool Mesh::buildEdges(float creaseDegrees, uint32_t helpers) {
    return edges.build(positions, vertexCount, indices, triangleCount, creaseDegrees, helpers);
}

}  // namespace nv
