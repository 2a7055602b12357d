#pragma once
// Principal curvatures and directions per point of a welded surface.
//
// Second fundamental forms are fitted per triangle from the change of the
// point normals along its edges, carried into each corner's tangent frame
// and averaged with the corner's mixed Voronoi area (Rusinkiewicz, 3DPVT
// 2004). Degenerate triangles add nothing; points with no usable triangle
// get zero curvature and an arbitrary tangent frame. Boundaries and
// non-manifold edges need no care: every triangle is fitted on its own.
// k1 >= k2; dir1 and dir2 are unit tangents, dir2 = normal x dir1.
#include "geometry/Surface.h"

namespace nv::geometry {

struct Curvature {
    std::vector<Vec3> normal;  // area-weighted point normals (unit, or zero)
    std::vector<double> k1, k2;
    std::vector<Vec3> dir1, dir2;
    std::vector<double> area;  // the mixed Voronoi area each point stands for
};

Curvature principalCurvatures(const Surface& s);

}  // namespace nv::geometry
