#pragma once
// The hatching demonstration: one aeroplane from the data archive, drawn
// with the generated pencil-hatching 3D texture under a directional light
// that circles it, seen from a fixed camera, with the console and the
// statistics overlay on top.
#include "engine/Engine.h"

#include <memory>

namespace nv {

class Camera;
class Frustum;
class Light;
class MeshLoader;
class HatchTexture;

class DemoApp : public Engine {
public:
    DemoApp();
    ~DemoApp() override;

    void update() override;
    bool render() override;
    // False when the data cannot be used: no scene, no mesh, no "Hatching"
    // shader, or no hatching texture.
    bool init() override;

    void forgetShader(Shader* s) override;

    std::unique_ptr<Camera> camera;
    std::unique_ptr<Frustum> frustum;
    std::unique_ptr<Light> light;
    std::unique_ptr<MeshLoader> scene;
    std::unique_ptr<HatchTexture> hatching;
    float lightHeight = 0.0f;
};

// The light's angle on its circle, in radians; process-wide, starts at 0.
extern float g_lightAngle;

}  // namespace nv
