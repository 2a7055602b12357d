#pragma once
// The hatching demonstration: one aeroplane from the data archive, drawn
// with the generated pencil-hatching 3D texture under a directional light
// that circles it, seen from a fixed camera, with the console and the
// statistics overlay on top. The aeroplane's contours and creases are drawn
// as pencil lines while the console variable "r_outlines" is not 0.
#include "engine/Engine.h"
#include "hatching/ToneLevels.h"

#include <chrono>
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
    // The script's reload resets every stage; the generated hatching texture
    // goes back into stage 0 of "Hatching" after it. Same count as the engine's.
    int32_t reloadShaders() override;

    // Starts making the hatching texture's levels on a worker thread, for
    // buildHatching to upload; the entry point calls it before the window
    // exists. The worker writes no line, and it draws from the stroke
    // generator, which nothing else may use until buildHatching (or the
    // application's end) has joined it. A call while earlier levels wait to
    // be taken does nothing. Without it, or when no thread can be started,
    // buildHatching generates on its own as before.
    static void prepare();
    // The window's context is made: prepare's worker may upload the levels
    // itself, on a loading context of the platform's (its only GL calls),
    // while init runs; buildHatching then takes the texture. The window and
    // its context must stay until init has returned.
    static void windowMade();
    // When prepare's worker ran, for benchmarks; false if it never started.
    // Read only after buildHatching.
    static bool preparedSpan(std::chrono::steady_clock::time_point& start,
                             std::chrono::steady_clock::time_point& end);

    // init's steps, in order (public so that a benchmark can time each one):
    // archive settings, engine, clear state and vertex memory; the scene and
    // its first mesh turned (false: no mesh); the hatching texture in the
    // "Hatching" shader (false: no such shader); light height and start time.
    void prepareEngine();
    bool loadScene();
    bool buildHatching();
    void startRunning();
    // The `levels` setting of section Hatching in ini/nivora2.ini; the
    // shipped rule (kShippedLevelRule) when the setting is missing or not understood.
    static LevelRule configuredLevelRule();
    // The `anisotropy` setting of the same section: the most anisotropy the
    // hatching texture is sampled with, 1 (off) when missing or below 1.
    static float configuredAnisotropy();

    std::unique_ptr<Camera> camera;
    std::unique_ptr<Frustum> frustum;
    std::unique_ptr<Light> light;
    std::unique_ptr<MeshLoader> scene;
    std::unique_ptr<HatchTexture> hatching;
    float lightHeight = 0.0f;
    // "r_outlines": nonzero draws the pencil outlines over the hatching.
    int32_t outlines = 1;

private:
    // Stage 0 of "Hatching" shows the generated texture, once it was made.
    void attachHatching();
    void logSceneFailure();
    bool hatchingMade_ = false;
};

// The light's angle on its circle, in radians; process-wide, starts at 0.
extern float g_lightAngle;

}  // namespace nv
