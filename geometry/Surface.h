#pragma once
// Triangle meshes as the geometry library sees them, and welding.
//
// A surface is points and triangles (three indices each, into the points).
// Files split vertices where texture coordinates or normals jump; the
// estimates of this library need the surface whole, so `weldPositions`
// merges vertices at the same position (bit for bit, +0 and -0 alike) and
// keeps the map back. `FaceNeighbours` pairs triangles across edges: an
// edge with one triangle is a boundary, an edge with three or more is
// non-manifold and counts as a boundary for every triangle on it. Nothing
// here draws, reads files or throws.
#include <Eigen/Dense>

#include <array>
#include <cstdint>
#include <vector>

namespace nv::geometry {

using Vec3 = Eigen::Vector3d;
using Triangle = std::array<uint32_t, 3>;

struct Surface {
    std::vector<Vec3> points;
    std::vector<Triangle> triangles;
};

struct Welding {
    Surface surface;                // one point per position; triangles renumbered
    std::vector<uint32_t> pointOf;  // input point -> welded point
};

// Triangles whose indices fall outside `points` are kept but pointed at
// point 0 with all three corners, so they count as degenerate.
Welding weldPositions(const std::vector<Vec3>& points, const std::vector<Triangle>& triangles);

constexpr uint32_t kNoFace = UINT32_MAX;

// For triangle t, neighbour[t][k] is the triangle across the edge from
// corner k to corner k+1, or kNoFace at boundaries and non-manifold edges.
struct FaceNeighbours {
    std::vector<std::array<uint32_t, 3>> across;
};
FaceNeighbours faceNeighbours(const Surface& s);

// Unit normal and area of a triangle; a zero vector and 0 when degenerate.
Vec3 faceNormal(const Surface& s, uint32_t t, double* area = nullptr);

// Some unit vector perpendicular to the unit vector n.
Vec3 anyTangent(const Vec3& n);

// True when a triangle repeats a corner or has (nearly) no area relative to
// its longest edge.
bool degenerate(const Surface& s, uint32_t t);

}  // namespace nv::geometry
