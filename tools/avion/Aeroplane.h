#pragma once
// The demonstration's aeroplane: a single-engine propeller fighter assembled
// from parametric parts (bodies of revolution, lifting surfaces, tori) into
// one triangle mesh for the scene file.
//
// Each part is a closed, consistently wound surface. The assembled mesh has
// smooth normals that keep creases sharper than a crease angle (vertices are
// split there) and texture coordinates in world units that follow each
// part's smoothed principal curvature directions, as the converter makes
// them (geometry/FieldUv.h): strokes wrap the fuselage and run along the
// wings, and a texture scale in the shader gives an even stroke density. Output is deterministic. This module does
// not write files (scene/SceneWriter.h does) and draws nothing.
#include "scene/SceneWriter.h"

#include <string>
#include <vector>

namespace nv {

struct P3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// One triangle corner before welding: its position and texture coordinates.
struct SurfacePoint {
    P3 p;
    float u = 0.0f, v = 0.0f;
};

struct SurfaceTriangle {
    SurfacePoint c[3];
};

// A closed surface; normals are smoothed within a part, never across parts.
struct AeroplanePart {
    std::string name;
    std::vector<SurfaceTriangle> triangles;
};

// What the demonstration expects of the mesh.
constexpr char kAeroplaneMeshName[] = "avion";
constexpr char kAeroplaneShader[] = "Hatching";
// Where the mesh stands in the world: the point the demonstration's camera
// looks at, so the model (centred on its own origin) fills the view.
constexpr float kAeroplanePosition[3] = {0.0f, -2.0f, -5.0f};
// Faces meeting at more than this keep separate normals.
constexpr float kCreaseDegrees = 50.0f;

// The parts in object space: nose towards -Z, up +Y, wings along X, the
// bounding box centred on the origin.
std::vector<AeroplanePart> buildAeroplaneParts();

// Welds the parts into one mesh record with crease-preserving normals.
SceneFileMesh assembleMesh(const std::vector<AeroplanePart>& parts, float creaseDegrees);

// The whole mesh record: name, shader, position and geometry.
SceneFileMesh buildAeroplane();

}  // namespace nv
