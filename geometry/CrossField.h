#pragma once
// A smooth cross field (four tangent directions 90 degrees apart) on a
// welded surface, from one sparse solve.
//
// Each point holds z = exp(4 i angle) in its tangent frame, so the four
// directions of a cross are one number. The energy sums, over edges, the
// difference of z across the edge after the rotation that carries one
// tangent frame onto the other (a discrete connection), plus a soft pull
// towards the principal directions weighted by area times (k1 - k2)^2, so
// the field follows curvature where it is clearly anisotropic and is
// filled in smoothly where it is not (flat parts, umbilics). A faint pull
// towards the surface's longest axis keeps the system definite on flat
// pieces (Knoppel, Crane, Pinkall, Schroder, SIGGRAPH 2013, in the
// alignment form). Eigen solves it (SimplicialLDLT); large surfaces are
// solved on clusters of points first, then relaxed point by point.
#include "geometry/Curvature.h"

namespace nv::geometry {

struct CrossFieldOptions {
    double alignment = 4.0;  // weight of the pull towards curvature directions
    // Up to this many points one factorisation; above, the solve runs on
    // about this many clusters of points and the points' field is relaxed
    // from theirs (factorisation cost grows faster than linearly).
    size_t directPoints = 40000;
};

// One unit tangent per point (any of its cross's four; the others are it
// turned by multiples of 90 degrees about the point normal). Points whose
// normal is zero get a zero vector.
std::vector<Vec3> smoothCrossField(const Surface& s, const Curvature& c,
                                   const CrossFieldOptions& options = {});

}  // namespace nv::geometry
