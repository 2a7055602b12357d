#pragma once
// A software view of a scene-file mesh as the demonstration frames it: the
// fixed camera, the 45-degree perspective, the mesh's half-turn about Y and
// the light on its circle, shaded with the hatching program's tone. It lets
// the model, its winding and its texture layout be checked without a GL
// context. It is not the engine's renderer and draws no hatching strokes.
#include "scene/SceneWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

struct PreviewView {
    float eye[3] = {13.6f, 7.7f, 11.8f};
    float target[3] = {0.0f, -2.0f, -5.0f};
    float fovyDegrees = 45.0f;
    int width = 800;
    int height = 600;
    float lightAngle = 0.0f;  // radians on the light's circle
    float lightRadius = 15.0f;
    float lightHeight = 40.0f;
    bool uvLines = false;  // darken texture-coordinate lines every half unit
};

// The hatching program's tone: r from the diffuse term, clamped to [0, 1].
float hatchTone(float nDotL);

// Vertex v of the mesh in world space, placed as the demonstration places it.
void meshVertexToWorld(const SceneFileMesh& mesh, uint32_t v, float out[3]);

// Pixel position (origin top left) of a world point; false behind the eye.
bool projectToPixel(const PreviewView& view, const float world[3], float& px, float& py);

// An RGB image, rows top to bottom.
std::vector<uint8_t> renderPreview(const SceneFileMesh& mesh, const PreviewView& view);

bool writePpm(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace nv
