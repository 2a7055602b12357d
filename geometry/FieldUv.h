#pragma once
// Texture coordinates that follow a cross field: u grows along one of its
// directions and v along the other, at `scale` texture units per world unit.
//
// Triangles are grown into charts from seeds, nearest first and smooth
// edges before sharp ones; the cross is turned at each triangle to match
// its chart's, and a chart stops where the field turns fast, at creases,
// where the normals have turned too far for one flat map, or at a size
// bound. The next chart starts where one stopped, its cross turned to
// match, so u keeps its direction across seams wherever the field allows. Within a chart a least-squares Poisson solve (Eigen) makes grad u
// and grad v follow the directions; triangles whose map came out stretched
// leave the chart for the next ones. Seams thus run between charts whose
// strokes point the same way: the strokes break in phase there, never in
// direction. The work is close to linear in the triangles.
#include "geometry/CrossField.h"

namespace nv::geometry {

struct FieldUvOptions {
    double scale = 1.0;           // texture units per world unit
    double creaseDegrees = 60.0;  // charts never cross a sharper edge
    double coneDegrees = 60.0;    // a chart's normals stay within this of its seed's
    double turnDegrees = 25.0;    // nor does it cross where the field turns more
    uint32_t maxChartTriangles = 20000;
    double maxStretch =
        2.0;  // a triangle's map beyond this (or its density this far off) leaves its chart
    CrossFieldOptions field;
};

struct FieldUvResult {
    std::vector<float> uv;  // two per corner: triangle t corner k at 6 t + 2 k
    uint32_t charts = 0;
};

// The whole pipeline on an unwelded surface: welding, curvature, field,
// charts. Degenerate triangles get their neighbours' coordinates or zero.
FieldUvResult fieldAlignedUvs(const std::vector<Vec3>& points, const std::vector<Triangle>& triangles,
                              const FieldUvOptions& options = {});

// The charts on a welded surface given a per-point field.
FieldUvResult chartUvs(const Surface& s, const std::vector<Vec3>& field, const FieldUvOptions& options);

}  // namespace nv::geometry
