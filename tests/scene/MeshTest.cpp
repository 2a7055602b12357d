/*
 * Exercises mesh editing on small hand-made arrays: vertex reordering, bounds, normals, planar
 * shadows, recentring and texture coordinate edits. Most tests build a mesh through fill, call one
 * operation and compare the arrays with values worked out by hand. Expected results are exact
 * where the arithmetic is exact, and carry a tolerance where a reciprocal or a division comes in.
 */
#include "scene/Mesh.h"

#include "tests/scene/SceneTestSupport.h"

#include <algorithm>
#include <cmath>

using nv::Mesh;
using nv::Vec4;

namespace {

// A mesh with its own arrays, filled from the given lists.
void fill(Mesh& m, const std::vector<float>& positions, const std::vector<uint32_t>& indices) {
    // Both lists must come in whole threes. The divisions round down, so a leftover value would
    // make the copies below run past the allocated arrays.
    m.allocateVertices(static_cast<uint32_t>(positions.size() / 3));
    m.allocateTriangles(static_cast<uint32_t>(indices.size() / 3));
    std::copy(positions.begin(), positions.end(), m.positions.begin());
    std::copy(indices.begin(), indices.end(), m.indices.begin());
}

// Cuts out the width floats of vertex v: width 3 and v 2 give elements 6 to 8.
std::vector<float> slot(const std::vector<float>& a, int width, uint32_t v) {
    return std::vector<float>(a.begin() + width * v, a.begin() + width * (v + 1));
}

// Reading the indices in order meets vertices 2, 0 and 3, which become 0, 1 and 2, so the second
// triangle {3, 0, 2} turns into {2, 1, 0}.
TEST(MeshReorder, VerticesTakeTheOrderOfFirstUse) {
    Mesh m(true);
    // Vertex 1 is named by no triangle.
    fill(m, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, {2, 0, 3, 3, 0, 2});
    // Each vertex carries its old number in every array, which shows whether all three arrays were
    // permuted alike.
    for (uint32_t v = 0; v < 4; ++v) {
        m.texCoords[2 * v] = static_cast<float>(v);
        m.normals[3 * v] = static_cast<float>(v);
    }
    m.reorderVertices();
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
    struct Case {
        uint32_t slot;
        float oldVertex;
    } cases[] = {{0, 2}, {1, 0}, {2, 3}, {3, 1}};  // the unused one comes last
    for (const Case& c : cases) {
        EXPECT_EQ(slot(m.positions, 3, c.slot), std::vector<float>(3, c.oldVertex)) << c.slot;
        EXPECT_EQ(m.texCoords[2 * c.slot], c.oldVertex) << c.slot;
        EXPECT_EQ(m.normals[3 * c.slot], c.oldVertex) << c.slot;
    }
    // The render pointer must still address the mesh's own array after the reorder, or drawing
    // would read other storage.
    EXPECT_EQ(m.renderPositions, m.positions.data());
}

TEST(MeshReorder, OutOfRangeIndexLeavesTheMeshAlone) {
    Mesh m(true);
    fill(m, {0, 0, 0, 1, 1, 1, 2, 2, 2}, {2, 1, 0});
    // With three vertices, 3 is the first index out of range.
    m.indices[0] = 3;
    m.reorderVertices();
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{3, 1, 0}));
    EXPECT_FALSE(m.indicesValid());
}

// The box measures 2, 4 and 6 along x, y and z, all different, so the stored order x, z, y cannot
// pass by accident.
TEST(MeshBounds, ExtentsAreXZYAndRadiusIsFromTheOrigin) {
    Mesh box(true);
    fill(box, {-1, -2, -3, 1, 2, 3}, {});
    box.computeBounds();
    EXPECT_EQ(box.extents[0], 2.0f);
    EXPECT_EQ(box.extents[1], 6.0f);
    EXPECT_EQ(box.extents[2], 4.0f);

    // Three copies of (3, 4, 0) have no extent, yet the radius is 5 because it is measured from
    // the origin and not from the middle of the vertices.
    Mesh point(true);
    fill(point, {3, 4, 0, 3, 4, 0, 3, 4, 0}, {0, 1, 2});
    point.computeBounds();
    EXPECT_FLOAT_EQ(point.bounds.radius, 5.0f);
    EXPECT_EQ(point.extents[0], 0.0f);
    EXPECT_EQ(point.bounds.centre.x, 0.0f);

    Mesh empty(true);
    empty.computeBounds();
    EXPECT_EQ(empty.bounds.radius, 0.0f);
    EXPECT_EQ(empty.extents[0], 0.0f);
}

TEST(MeshNormals, CopiesAlongASeamAgree) {
    Mesh m(true);
    // Two triangles folded along the edge (1,0,0)-(0,1,0), each with its own
    // copies of the edge's vertices.
    fill(m, {0, 0, 0, 1, 0, 0, 0, 1, 0, /**/ 1, 0, 0, 1, 1, 1, 0, 1, 0}, {0, 1, 2, 3, 4, 5});
    m.computeNormals();
    EXPECT_EQ(slot(m.normals, 3, 1), slot(m.normals, 3, 3));
    EXPECT_EQ(slot(m.normals, 3, 2), slot(m.normals, 3, 5));
    // The edge blends both faces; the far corners keep their own face's normal.
    EXPECT_NE(slot(m.normals, 3, 1), slot(m.normals, 3, 0));
    EXPECT_NEAR(m.normals[2], 0.99831f, 1e-5f);  // (0, 0, 1) by the fast reciprocal
    const Vec4 edge(m.normals[3], m.normals[4], m.normals[5], 0);
    // The fast reciprocal leaves lengths slightly short: 0.99831 squared is about 0.9966, which
    // the tolerance of 0.004 still admits.
    EXPECT_NEAR(edge.dot3(edge), 1.0f, 0.004f);
}

TEST(MeshShadow, FlattensOntoThePlaneAlongLinesFromTheLight) {
    nv::Plane ground;
    ground.normal = Vec4(0, 1, 0, 0);
    const nv::Matrix4 s = nv::planarShadowMatrix(ground, Vec4(0, 10, 0, 1));
    const float points[][3] = {{1, 5, 2}, {-3, 0.5f, 7}, {0, 9, 0}};
    for (const auto& p : points) {
        float out[4];
        for (int r = 0; r < 4; ++r)
            out[r] = s[4 * r] * p[0] + s[4 * r + 1] * p[1] + s[4 * r + 2] * p[2] + s[4 * r + 3];
        // The matrix yields homogeneous coordinates, so the shadow point appears only after
        // dividing by the fourth one.
        ASSERT_NE(out[3], 0.0f);
        const float x = out[0] / out[3], y = out[1] / out[3], z = out[2] / out[3];
        // For the point (1, 5, 2), t is 10 / 5 = 2, which puts its shadow at (2, 0, 4).
        EXPECT_NEAR(y, 0.0f, 1e-5f);
        // On the line from the light: the light, the point and its shadow line up.
        const float t = 10.0f / (10.0f - p[1]);
        EXPECT_NEAR(x, p[0] * t, 1e-4f);
        EXPECT_NEAR(z, p[2] * t, 1e-4f);
    }
}

// The middle of the two vertices is (3, 1, 0). It is subtracted from the vertices and added to the
// position, so 10 becomes 13 and every vertex stays where it was in the world.
TEST(MeshEdit, RecentreKeepsTheMeshInPlace) {
    Mesh m(true);
    fill(m, {2, 0, 0, 4, 2, 0}, {});
    m.setPosition(10, 0, 0);
    m.recentre();
    EXPECT_EQ(slot(m.positions, 3, 0), (std::vector<float>{-1, -1, 0}));
    EXPECT_EQ(m.transform[3], 13.0f);
    EXPECT_EQ(m.transform[7], 1.0f);
    EXPECT_FLOAT_EQ(m.bounds.radius, std::sqrt(2.0f));
}

TEST(MeshEdit, TexCoordOperationsAndCopy) {
    Mesh a(true), b(true), small(true);
    fill(a, {0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2});
    fill(b, {9, 9, 9, 9, 9, 9, 9, 9, 9}, {0, 0, 0});
    fill(small, {9, 9, 9}, {});
    a.texCoords = {1, 2, 3, 4, 5, 6};
    a.scaleTexCoords(2, 3);
    a.offsetTexCoords(1, -1);
    // The first pair goes from (1, 2) to (2, 6) by the scale and to (3, 5) by the offset.
    EXPECT_EQ(a.texCoords, (std::vector<float>{3, 5, 7, 11, 11, 17}));
    ASSERT_TRUE(a.copyTo(b));
    EXPECT_EQ(b.positions, a.positions);
    EXPECT_EQ(b.indices, a.indices);
    EXPECT_EQ(b.texCoords, a.texCoords);
    // A target with fewer vertices and triangles is refused before anything is written to it.
    EXPECT_FALSE(a.copyTo(small));
    EXPECT_EQ(small.positions, (std::vector<float>{9, 9, 9}));
}

}  // namespace
