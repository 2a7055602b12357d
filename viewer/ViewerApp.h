#pragma once
// nvview's application on the engine: one model of the user's, converted in
// process (through the cache), drawn with the demonstration's pencil
// hatching and outlines, seen from an orbiting camera.
//
// One renderer for both ways of running: drawPicture draws a frame of any
// size with or without the overlay; the window calls it every frame, a
// render to a file calls it once per picture and reads the pixels back.
// Input comes as platform events: left drag orbits, wheel zooms, right or
// middle drag pans, F frames the model, R resets the view, O toggles the
// outlines, H hides the overlay, keypad 4/6/8/2 hold and move the light (5
// lets it circle again), a dropped file or the console command
// "r_loadmodel FILE" replaces the model at the start of the next frame.
#include "engine/Engine.h"
#include "platform/Platform.h"
#include "viewer/ModelCache.h"
#include "viewer/ViewerOptions.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nv {

class Camera;
class Light;
class MeshLoader;
class HatchTexture;
class HatchLevels;

// Where the camera is: around `target`, at azimuth and elevation (radians),
// `distance` away. The model's bounding sphere frames it.
struct OrbitView {
    float target[3] = {0.0f, 0.0f, 0.0f};
    float azimuth = 0.0f, elevation = 0.0f, distance = 10.0f;
    // The eye, from the angles and the distance.
    void eye(float out[3]) const;
};

// The distance at which a sphere of `radius` fills the picture with a
// margin, for a 45 degree vertical field of view and width / height `aspect`.
float framingDistance(float radius, float aspect);

class ViewerApp : public Engine {
public:
    // The data (ini/, data.rar) comes from the platform's data directory.
    // early: hatching levels made ahead (taken), or null to generate them.
    explicit ViewerApp(const ViewerOptions& options, HatchLevels* early = nullptr);

    // Asked once, after the model is converted and before the hatching is
    // made: levels made ahead (or null). Unset: the constructor's.
    std::function<HatchLevels*()> takeLevels;
    ~ViewerApp() override;

    // The engine, the hatching and the model; false (with lastError) when
    // the data or the model cannot be used.
    bool init() override;
    void update() override;
    // One frame of the window, overlay and console included; false on Escape.
    bool render() override;
    void forgetShader(Shader* s) override;
    int32_t reloadShaders() override;

    // Replaces the model; false (the old one kept) with the reason in error.
    bool loadModel(const std::string& path, std::string& error);
    // What the window does with one event (after the window has seen it).
    void handleEvent(const PlatformEvent& event);

    // Draws one picture of width x height into the back buffer.
    void drawPicture(int width, int height, bool overlay);
    // drawPicture without the overlay, then its RGB pixels, top row first.
    bool readPicture(int width, int height, std::vector<uint8_t>& rgb);

    void frameModel();  // F
    void resetView();   // R
    // The light's direction: azimuth and elevation in degrees.
    void holdLight(float azimuthDeg, float elevationDeg);

    OrbitView view;
    int32_t outlines = 1;  // console variable r_outlines
    bool overlayShown = true;
    bool lightHeld = false;
    float lightAzimuth = 0.0f, lightElevation = 0.0f;  // radians
    float sceneCentre[3] = {0.0f, 0.0f, 0.0f};
    float sceneRadius = 1.0f;
    std::string lastError;
    std::string pendingModel;  // loaded at the start of the next frame
    bool cacheHit = false;     // the last model came from the cache

private:
    void place(int width, int height);
    void attachHatching();
    void measureScene();
    void defaultView(int width, int height);
    bool useScene(const std::vector<uint8_t>& scene, const std::string& path, std::string& error);
    bool sceneBytes(const std::string& path, std::vector<uint8_t>& scene, std::string& error);

    ViewerOptions options_;
    HatchLevels* early_;
    ModelCache cache_;
    std::unique_ptr<Camera> camera_;
    std::unique_ptr<Light> light_;
    std::unique_ptr<MeshLoader> scene_;
    std::unique_ptr<HatchTexture> hatching_;
    bool hatchingMade_ = false;
    int width_ = 800, height_ = 600;
    bool dragging_[4] = {false, false, false, false};
    int lastX_ = 0, lastY_ = 0;
    bool escaped_ = false;
    float projection_[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // width, height, near, far last set
};

// The viewer the console command reaches; set while one exists.
ViewerApp* viewerApp();

}  // namespace nv
