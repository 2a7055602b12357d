#pragma once
// Triangle meshes, the groups that own them, and the scene-file reader.
//
// A Mesh keeps owned CPU arrays (positions, texture coordinates, normals,
// 32-bit triangle indices) for processing, and render arrays that GL draws
// from: blocks taken from the engine's vertex array memory, or the owned
// arrays themselves when the mesh has `localArrays` (set at construction, or
// when the vertex array memory cannot hold the mesh). At load time the
// vertices are renumbered in order of first use by the triangle list, and
// the edge adjacency the pencil outlines are found from is built
// (scene/MeshEdges.h).
//
// MeshLoader reads a scene file (.vxm, see scene/SceneWriter.h for the
// layout) and trusts nothing in it: a record that announces more data than
// the file holds, or an index not below its vertex count, stops the load with
// a console line naming the file and the problem; the meshes read before it
// stay. A mesh points at its shader (owned by the shader registry); a mesh
// whose shader is forgotten draws with no shader current.
#include "scene/Math.h"
#include "scene/MeshEdges.h"
#include "scene/SceneObject.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nv {

class Shader;
class MemFile;
struct FileBound;
class Frustum;

// A mesh's memory made ahead for known counts: the owned arrays sized (and
// zeroed) and the edge build's memory (MeshEdges::prepare), so that a loader
// can make it on a helper while the scene file is still being extracted.
struct MeshMemory {
    void make(uint32_t vertices, uint32_t triangles, uint32_t helpers);

    bool made = false;
    uint32_t vertices = 0, triangles = 0;
    std::vector<float> positions, texCoords, normals;
    std::vector<uint32_t> indices;
    MeshEdges edges;
    // For welding the file's positions (in the edge build's scratch memory):
    // the file's weld and each position's lowest new number; each old
    // vertex's new number and each new one's old; and per triangle whether
    // it has area.
    PageBlock<uint32_t> fileWeld, lowest, remap, order;
    PageBlock<uint8_t> area;

    // The weld of the file's positions into fileWeld while the rest of the
    // member is still being extracted, before its CRC is checked: a mesh
    // takes it only for the very bytes welded, of a member that passed.
    void weldAhead(const uint8_t* filePositions);
    const uint8_t* weldedFrom = nullptr;  // the positions welded, or null
    // After that weld, the face planes (and area notes) of triangles
    // from..to-1 of the file's indices, to follow on from those found so far.
    void planesAhead(const uint8_t* filePositions, const uint8_t* fileIndices, size_t from, size_t to);
    const uint8_t* planesFrom = nullptr;  // the indices whose planes were found, or null
    size_t planesDone = 0;                // how many of them, from the first
};

// The box and farthest square distance from the origin of some positions,
// grown a run at a time; joined in order, runs give what one pass gives.
struct PositionBox {
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    float farthest = 0.0f;
    void grow(const float* positions, size_t from, size_t to);  // positions from..to-1 (x, y, z each)
    void join(const PositionBox& later);
};

class Mesh : public SceneObject {
public:
    explicit Mesh(bool localArrays = false);
    ~Mesh() override;

    // One glDrawElements with the mesh's shader; the normals overlay when
    // the engine's draw_normals is set.
    void draw() override;

    virtual void offsetTexCoords(float du, float dv);
    // Allocate the owned arrays (and the render blocks); called once per mesh.
    virtual void allocateVertices(uint32_t count);
    virtual void allocateTriangles(uint32_t count);
    // Smooth normals: each face normal goes to every vertex at an equal
    // position, so copies along texture seams agree.
    virtual void computeNormals();
    // extents (x, z, y) and the radius from the object's origin.
    virtual void computeBounds();
    // The bounds of count positions whose box is box.
    void takeBounds(const PositionBox& box, size_t count);
    // Flattened onto the plane as seen from the light's homogeneous
    // position, in translucent black, at most once per pixel (stencil).
    virtual void drawPlanarShadow(const Plane& plane, const SceneObject& light);
    // Moves the vertices so the box centre is the origin and the transform
    // keeps the mesh in place.
    virtual void recentre();
    virtual void drawIfVisible(const Frustum& frustum);
    virtual void scaleTexCoords(float su, float sv);
    // Renumbers the vertices in order of first use; unused vertices follow
    // in their old order. Does nothing when an index is out of range.
    virtual void reorderVertices();
    // Owned arrays into the render blocks (nothing with localArrays).
    virtual void upload();
    // One record from the file's read position, then bounds, reordering,
    // upload and the edge adjacency (on up to `helpers` helper threads).
    // False, with the reason in problem, for a record that does not fit the
    // file or names a vertex it does not have.
    virtual bool read(MemFile& file, std::string* problem = nullptr, uint32_t helpers = 0);
    // Owned arrays into another mesh's, by this mesh's counts; false (and
    // nothing copied) when the other mesh's arrays are smaller.
    virtual bool copyTo(Mesh& other) const;

    // Memory the next read takes over when its record has the counts it was
    // made for (otherwise it is left alone); the caller keeps it until then.
    void offerMemory(MeshMemory* memory) { offered_ = memory; }

    // Every index below vertexCount.
    bool indicesValid() const;

    // The edge adjacency from the owned arrays; read builds it once the
    // vertices are in their final order. False when the indices are invalid.
    bool buildEdges(float creaseDegrees = kOutlineCreaseDegrees, uint32_t helpers = 0);
    // Pencil lines along the outline seen through `view` (world to eye, the
    // camera's matrix, which must be on the modelview now): contours and
    // creases, depth-tested, unlit and untextured, from vertex arrays of
    // their own. Builds the edges first when the mesh has none for its
    // counts. Leaves no shader and no vertex program current.
    void drawOutlines(const Matrix4& view, const OutlineStyle& style = OutlineStyle());

    uint32_t vertexCount = 0;
    uint32_t triangleCount = 0;
    std::vector<uint32_t> indices;  // 3 per triangle
    Shader* shader = nullptr;       // not owned
    std::vector<float> positions;   // 3 per vertex
    std::vector<float> texCoords;   // 2 per vertex
    std::vector<float> normals;     // 3 per vertex
    float* renderPositions = nullptr;
    float* renderTexCoords = nullptr;
    float* renderNormals = nullptr;
    float extents[3] = {0.0f, 0.0f, 0.0f};  // x, z, y
    Sphere bounds;                          // object space
    bool localArrays;
    MeshEdges edges;

private:
    void pointRenderAtOwnArrays();
    // The two halves of allocateVertices: the owned arrays (no engine state,
    // so a helper may make them), then the count and the render arrays.
    void sizeVertexArrays(uint32_t count);
    void takeRenderArrays(uint32_t count);

    MeshMemory* offered_ = nullptr;
    // While read runs on taken memory: the owned arrays are sized and zeroed.
    bool sized_ = false;

    // One frame's outline and its line arrays, kept to be reused.
    OutlineEdges outline_;
    std::vector<float> outlinePoints_;
    std::vector<uint8_t> outlineColours_;
    // Per vertex, the outline's grey for the adjacency build and style named.
    std::vector<uint8_t> outlineTones_;
    uint32_t toneBuild_ = 0;
    float toneGrey_ = -1.0f, toneSpread_ = -1.0f;
};

// The matrix (row-major) that projects points onto the plane along lines
// from the homogeneous light position: dot(P, L) I - L P^T.
Matrix4 planarShadowMatrix(const Plane& plane, const Vec4& light);

class MeshGroup {
public:
    MeshGroup();
    virtual ~MeshGroup();
    MeshGroup(const MeshGroup&) = delete;
    MeshGroup& operator=(const MeshGroup&) = delete;

    virtual void drawVisible(const Frustum& frustum);
    virtual void drawAll();
    // Mesh::drawOutlines on every mesh, in array order.
    void drawOutlines(const Matrix4& view, const OutlineStyle& style = OutlineStyle());

    // Clears every mesh's pointer to a shader about to be destroyed.
    void forgetShader(const Shader* s);

    Mesh* mesh(uint32_t i) { return i < meshCount ? &meshes[i] : nullptr; }

    std::unique_ptr<Mesh[]> meshes;  // meshCount in use
    uint32_t meshCount = 0;
};

// What a scene file may hold (kMaxSceneFileSize): every reader of one opens
// it with this bound, so none reads a bigger file.
FileBound sceneFileBound();

class MeshLoader : public MeshGroup {
public:
    // Replaces the group's meshes with the file's; prints
    // "> %d mesh loaded from file '%s'" with the number actually loaded.
    virtual void load(const char* file, const char* archive, const char* password);
    // The same from a scene file's bytes in memory; `shown` names it in the lines.
    void loadBytes(const uint8_t* data, size_t size, const char* shown);

    // Helper threads a load may use besides the caller's (for big meshes).
    uint32_t helpers = 0;

private:
    void loadFrom(MemFile& f, bool opened, const char* shown, MeshMemory* ahead = nullptr);
};

}  // namespace nv
