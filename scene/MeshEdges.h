#pragma once
// The edge adjacency of a triangle mesh, and the outline edges it yields
// for an eye: contours (an edge between a triangle that faces the eye and
// one that faces away, or an open edge with one triangle only) and creases
// (two triangles meeting at more than the crease angle, at least one of them
// facing the eye).
//
// Vertices at equal positions count as one, so the copies a mesh keeps along
// texture seams and split normals do not open its surface. Two triangles
// share an edge when they run it in opposite directions; a third triangle on
// the same edge, or one wound the other way, leaves an open edge. Triangles
// without area take no part. The adjacency is built once (no GL) from the
// positions and indices; face planes are kept in object space, so finding
// the outline for a frame is one pass over the triangles and one over the
// edges. Positions that change afterwards need a new build. Drawing the
// lines is Mesh::drawOutlines (scene/MeshRender.cpp).
#include "scene/Math.h"
#include "scene/VectorMemory.h"

#include <cstdint>
#include <vector>

namespace nv {

// Faces meeting at more than this many degrees are a crease.
constexpr float kOutlineCreaseDegrees = 50.0f;

struct MeshEdge {
    static constexpr uint32_t kNoFace = 0xFFFFFFFFu;
    uint32_t a = 0, b = 0;      // vertex numbers, as the first triangle names them
    uint32_t first = kNoFace;   // the triangle that runs a to b
    uint32_t second = kNoFace;  // the one across the edge; kNoFace: an open edge
    bool crease = false;
};

// How outlines are drawn: graphite lines whose tone wanders a little along
// them (fixed per vertex, so it never flickers), contours wider than creases.
// The lines are moved a small share of their distance towards the eye, which
// keeps them on screen where they were and in front of the surface they lie on.
struct OutlineStyle {
    float grey = 0.30f;         // 0 black .. 1 white
    float greySpread = 0.10f;   // the tone varies by up to this either way
    float contourWidth = 2.0f;  // pixels
    float creaseWidth = 1.0f;
    float pull = 0.003f;
};

// Edge numbers (into MeshEdges::edges) of one frame's outline.
struct OutlineEdges {
    std::vector<uint32_t> contours;
    std::vector<uint32_t> creases;
};

class MeshEdges {
public:
    // Replaces the adjacency; false, leaving it empty, when the arrays are
    // shorter than the counts or an index is not below vertexCount. A big
    // mesh is built in parts on up to `helpers` helper threads besides the
    // caller's; the result is the same for any number.
    bool build(const std::vector<float>& positions, uint32_t vertexCount,
               const std::vector<uint32_t>& indices, uint32_t triangleCount,
               float creaseDegrees = kOutlineCreaseDegrees, uint32_t helpers = 0);
    // Makes the face planes, the welded numbers and the scratch memory a
    // build for these counts needs (so that the build finds their pages
    // ready), for a loader to call on a helper while the mesh's file is
    // still being read. The next build for these counts uses them.
    void prepare(uint32_t vertexCount, uint32_t triangleCount, uint32_t helpers);
    // Takes over what prepare made on another (which is left empty); the
    // count of builds stays this one's.
    void takePrepared(MeshEdges& from);
    void clear();
    // Built for a mesh of these counts (a mesh whose counts changed needs a new build).
    bool builtFor(uint32_t vertices, uint32_t triangles) const {
        return built_ && vertices == vertexCount && triangles == triangleCount;
    }

    // The outline seen from eye (object space, w ignored), into out (cleared first).
    void find(const Vec4& eye, OutlineEdges& out) const;
    // True when triangle t faces the eye: the eye lies strictly in front of its plane.
    bool faces(uint32_t t, const Vec4& eye) const;

    // (Made in parts side by side: see PageAllocator.)
    std::vector<MeshEdge, PageAllocator<MeshEdge>> edges;
    // Per vertex: the lowest-numbered vertex at the same position.
    std::vector<uint32_t> welded;
    // Per triangle: unit normal (x, y, z) and its distance n.p from the origin;
    // all zero for a triangle without area.
    std::vector<float> planes;
    uint32_t vertexCount = 0;
    uint32_t triangleCount = 0;
    // How many builds were made, so that what is derived from one can tell.
    uint32_t builds = 0;

    // The rest of build once `welded` and `planes` hold what build puts
    // there (weldPositions and facePlanes below), for a loader that makes
    // them while it reads: the sides grouped and paired. area, when given,
    // holds facePlanes' notes of which triangles have area (else the planes
    // tell). False, leaving the adjacency empty, for arrays shorter than the
    // counts or an index not below vertexCount.
    bool buildFromWeld(const std::vector<uint32_t>& indices, uint32_t vertexCount, uint32_t triangleCount,
                       float creaseDegrees = kOutlineCreaseDegrees, uint32_t helpers = 0,
                       const uint8_t* area = nullptr);
    // prepare was called for these counts and no build has used it yet:
    // planes of zeros and a welded array of this size wait.
    bool preparedFor(uint32_t vertices, uint32_t triangles) const {
        return prepared_ && vertices == preparedVertices_ && triangles == preparedTriangles_;
    }
    // Until that build: its scratch memory, free for the weld's table
    // (weldPositions) of the prepared vertices; null when not prepared.
    uint64_t* weldTable() { return prepared_ ? scratch_.data() : nullptr; }

private:
    bool built_ = false;
    mutable std::vector<uint8_t> facing_;  // per-frame scratch, reused
    // From prepare to the next build: its scratch memory.
    bool prepared_ = false;
    uint32_t preparedVertices_ = 0, preparedTriangles_ = 0;
    PageBlock<uint64_t> scratch_;
};

// The steps of MeshEdges::build, on packed little-endian arrays as a scene
// file holds them (any alignment). Equal positions give equal results in
// any vertex order, so they may run before the vertices are renumbered.
// Per vertex, the lowest-numbered vertex at the same position (by value:
// -0 meets +0, a NaN meets nothing). table: weldTableWords(vertices) words
// of scratch memory, or null for memory of its own.
void weldPositions(const uint8_t* positions, uint32_t vertices, uint32_t* welded, uint64_t* table = nullptr);
size_t weldTableWords(uint32_t vertices);
// The planes of triangles from..to-1 (4 floats each, at planes + 4 from); a
// triangle without area, or with an index not below vertices, is left as it
// was. With area, each of these triangles' bytes there notes whether it got
// a plane (1) or not (0). False when some index was not below vertices.
bool facePlanes(const uint8_t* positions, uint32_t vertices, const uint8_t* indices, size_t from, size_t to,
                float* planes, uint8_t* area = nullptr);

// How many parts a build of this many triangles is cut into with this many helpers.
uint32_t edgeBuildParts(uint32_t triangles, uint32_t helpers);

// The eye of a view matrix (world to eye, rigid or affine) in the object
// space of a model matrix (object to world), both row-major.
Vec4 eyeInObjectSpace(const Matrix4& view, const Matrix4& model);

// A 0..1 value fixed by n: the same number gives the same value in every
// frame and on every run, so the lines' variation does not flicker.
float outlineJitter(uint32_t n);

}  // namespace nv
