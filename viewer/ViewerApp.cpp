#include "viewer/ViewerApp.h"

#include "app/GlWindow.h"
#include "console/Console.h"
#include "hatching/HatchLevels.h"
#include "pencil/HatchingSetup.h"
#include "platform/RegularFile.h"
#include "platform/VirtualKeys.h"
#include "resources/Font.h"
#include "resources/VertexArrayMemory.h"
#include "scene/Camera.h"
#include "scene/Math.h"
#include "scene/Mesh.h"
#include "scene/SceneObject.h"
#include "scene/SceneWriter.h"
#include "tools/Version.h"
#include "tools/nvscene/SceneConvert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>


namespace nv {

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kRad = kPi / 180.0f;
constexpr uint64_t kMaxModelBytes = uint64_t(2) << 30;
// The light's height while it circles, as the demonstration's (40 over a 15 radius).
const float kCirclingElevation = std::atan2(40.0f, 15.0f);

// Keypad digits (the digits follow Numpad1).
constexpr int kPad2 = vk::Numpad1 + 1, kPad4 = vk::Numpad1 + 3, kPad5 = vk::Numpad1 + 4,
              kPad6 = vk::Numpad1 + 5, kPad8 = vk::Numpad1 + 7;

ViewerApp* g_viewer = nullptr;

std::string loadModelCommand(const char* file) {
    if (!g_viewer) return std::string();
    if (!file || !*file || std::string(file) == "nothing") return "usage: r_loadmodel FILE";
    g_viewer->pendingModel = file;
    return std::string();
}
}  // namespace

ViewerApp* viewerApp() { return g_viewer; }

void OrbitView::eye(float out[3]) const {
    out[0] = target[0] + distance * std::cos(elevation) * std::sin(azimuth);
    out[1] = target[1] + distance * std::sin(elevation);
    out[2] = target[2] + distance * std::cos(elevation) * std::cos(azimuth);
}

float framingDistance(float radius, float aspect) {
    const float halfY = 22.5f * kRad;
    const float halfX = std::atan(std::tan(halfY) * (aspect > 0.0f ? aspect : 1.0f));
    const float margin = 1.12f;  // the sphere's outline stays inside, with a border
    return radius * margin / std::sin(std::min(halfX, halfY));
}

ViewerApp::ViewerApp(const ViewerOptions& options, HatchLevels* early)
    : options_(options), early_(early), cache_(cacheDirectory()) {
    camera_ = std::make_unique<Camera>();
    light_ = std::make_unique<Light>(GL_LIGHT0);
    outlines = options.outlines ? 1 : 0;
    width_ = options.width;
    height_ = options.height;
    lightHeld = options.lightGiven || !options.output.empty();
    lightAzimuth = options.lightAzimuth * kRad;
    lightElevation = (options.lightGiven || !options.output.empty()) ? options.lightElevation * kRad
                                                                      : kCirclingElevation;
    g_viewer = this;
}

ViewerApp::~ViewerApp() {
    if (g_viewer == this) g_viewer = nullptr;
    light_.reset();
    camera_.reset();
    scene_.reset();
    detachHatching(*this, hatching_);
}

void ViewerApp::attachHatching() {
    if (hatchingMade_) attachHatchingTexture(*this, hatching_.get());
}

int32_t ViewerApp::reloadShaders() {
    const int32_t n = Engine::reloadShaders();
    attachHatching();  // the reload resets every stage
    return n;
}

void ViewerApp::forgetShader(Shader* s) {
    if (scene_) scene_->forgetShader(s);
}

bool ViewerApp::init() {
    startPencilEngine(*this, "data.rar");
    if (console) {
        console->addVariable("r_outlines", &outlines, false);
        console->addCommand("r_loadmodel", &loadModelCommand);
    }
    // The model converts while a worker may still be making the hatching levels.
    std::vector<uint8_t> scene;
    std::string error;
    const bool converted = sceneBytes(options_.model, scene, error);
    HatchLevels* early = takeLevels ? takeLevels() : early_;
    if (!converted) {
        lastError = options_.model + ": " + error;
        return false;
    }
    // The converted meshes name it; loaded before they are.
    if (!getShader("Hatching")) {
        lastError = "the data in " + std::string(working_directory) + " has no Hatching shader";
        return false;
    }
    hatchingMade_ = makeHatchingTexture(hatching_, hatchingLevelRule(working_directory), early);
    attachHatching();
    if (!useScene(scene, options_.model, error)) {
        lastError = options_.model + ": " + error;
        return false;
    }
    defaultView(width_, height_);
    if (g_window) g_window->resetStartTime();
    return true;
}

bool ViewerApp::sceneBytes(const std::string& path, std::vector<uint8_t>& scene, std::string& error) {
    std::string bytes;
    FileProblem problem = FileProblem::None;
    if (!readRegularFile(path, kMaxModelBytes, bytes, &problem)) {
        error = describe(problem);
        return false;
    }
    ConvertOptions convert;
    convert.fit = true;  // the demonstration's size, so the strokes have its density
    convert.uvScale = options_.uvScale;
    char described[160];
    std::snprintf(described, sizeof described, "nvview %s fit uv-scale %.9g shader %s", NV_VERSION,
                  static_cast<double>(convert.uvScale), convert.shader.c_str());
    const CacheKey key = cacheKey(bytes, described);
    bytes.clear();
    if (cache_.load(key, scene)) {
        cacheHit = true;
        return true;
    }
    cacheHit = false;
    std::vector<SceneFileMesh> meshes;
    if (!convertModel(path, convert, meshes, error)) return false;
    std::string refused;
    if (!encodeSceneFile(meshes, scene, &refused)) {
        error = refused;
        return false;
    }
    cache_.store(key, scene);
    return true;
}

bool ViewerApp::loadModel(const std::string& path, std::string& error) {
    std::vector<uint8_t> scene;
    return sceneBytes(path, scene, error) && useScene(scene, path, error);
}

bool ViewerApp::useScene(const std::vector<uint8_t>& scene, const std::string& path, std::string& error) {
    auto loaded = std::make_unique<MeshLoader>();
    const uint32_t processors = availableProcessors();
    loaded->helpers = processors > 1 ? processors - 1 : 0;
    loaded->loadBytes(scene.data(), scene.size(), path.c_str());
    if (loaded->meshCount == 0) {
        error = "no mesh could be loaded";
        return false;
    }
    // The load built each mesh's edges already.
    for (uint32_t i = 0; i < loaded->meshCount; ++i) {
        Mesh& m = loaded->meshes[i];
        if (!m.edges.builtFor(m.vertexCount, m.triangleCount)) m.buildEdges(kOutlineCreaseDegrees, loaded->helpers);
    }
    scene_ = std::move(loaded);
    measureScene();
    frameModel();
    return true;
}

void ViewerApp::measureScene() {
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::numeric_limits<float>::max();
        hi[k] = -lo[k];
    }
    auto each = [&](auto&& visit) {
        for (uint32_t i = 0; i < scene_->meshCount; ++i) {
            const Mesh& m = scene_->meshes[i];
            const float t[3] = {m.transform[3], m.transform[7], m.transform[11]};
            for (uint32_t v = 0; v < m.vertexCount; ++v) {
                const float p[3] = {m.positions[3 * v] + t[0], m.positions[3 * v + 1] + t[1],
                                    m.positions[3 * v + 2] + t[2]};
                visit(p);
            }
        }
    };
    each([&](const float* p) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    });
    if (!(lo[0] <= hi[0])) {
        sceneCentre[0] = sceneCentre[1] = sceneCentre[2] = 0.0f;
        sceneRadius = 1.0f;
        return;
    }
    for (int k = 0; k < 3; ++k) sceneCentre[k] = 0.5f * (lo[k] + hi[k]);
    float r2 = 0.0f;
    each([&](const float* p) {
        const float dx = p[0] - sceneCentre[0], dy = p[1] - sceneCentre[1], dz = p[2] - sceneCentre[2];
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    });
    sceneRadius = r2 > 0.0f ? std::sqrt(r2) : 1.0f;
}

void ViewerApp::frameModel() {
    for (int k = 0; k < 3; ++k) view.target[k] = sceneCentre[k];
    view.distance = framingDistance(sceneRadius, static_cast<float>(width_) / static_cast<float>(height_));
}

void ViewerApp::defaultView(int width, int height) {
    width_ = width;
    height_ = height;
    view.azimuth = options_.azimuth * kRad;
    view.elevation = options_.elevation * kRad;
    frameModel();
    if (options_.distance > 0.0f) view.distance = options_.distance;
}

void ViewerApp::resetView() { defaultView(width_, height_); }

void ViewerApp::holdLight(float azimuthDeg, float elevationDeg) {
    lightHeld = true;
    lightAzimuth = azimuthDeg * kRad;
    lightElevation = elevationDeg * kRad;
}

void ViewerApp::update() {
    const bool* keys = g_keyboard ? g_keyboard->keys : nullptr;
    const float step = 0.02f;
    if (keys && (keys[kPad4] || keys[kPad6] || keys[kPad8] || keys[kPad2])) {
        lightHeld = true;
        if (keys[kPad4]) lightAzimuth -= step;
        if (keys[kPad6]) lightAzimuth += step;
        if (keys[kPad8]) lightElevation = std::min(lightElevation + step, 89.0f * kRad);
        if (keys[kPad2]) lightElevation = std::max(lightElevation - step, -89.0f * kRad);
    }
    if (keys && keys[kPad5]) lightHeld = false;
    if (!lightHeld) lightAzimuth += 0.01f;
    animateShaders();
}

void ViewerApp::place(int width, int height) {
    width_ = width > 0 ? width : 1;
    height_ = height > 0 ? height : 1;
    // Near and far around the model, so depth keeps its precision at any zoom.
    const float zNear = std::max(view.distance - 1.5f * sceneRadius, 0.002f * sceneRadius);
    const float zFar = view.distance + 1.5f * sceneRadius;
    const float wanted[4] = {static_cast<float>(width_), static_cast<float>(height_), zNear, zFar};
    if (!std::equal(wanted, wanted + 4, projection_)) {  // set again only when it changed
        setupProjection(width_, height_, zNear, zFar);
        std::copy(wanted, wanted + 4, projection_);
    }
    float e[3];
    view.eye(e);
    camera_->lookAt(Vec4(e[0], e[1], e[2], 1.0f), Vec4(view.target[0], view.target[1], view.target[2], 1.0f));
    const float ce = std::cos(lightElevation);
    light_->setPosition(ce * std::sin(lightAzimuth), std::sin(lightElevation), ce * std::cos(lightAzimuth));
    light_->setDirectional(1);
}

void ViewerApp::drawPicture(int width, int height, bool overlay) {
    beginFrame();
    place(width, height);
    camera_->apply();
    light_->apply();
    if (scene_) scene_->drawAll();
    if (scene_ && outlines) scene_->drawOutlines(camera_->transform);
    glColor3f(1.0f, 1.0f, 1.0f);
    camera_->restore();
    if (overlay) {
        beginOverlay(width_, height_);
        Font::begin();
        if (console && g_keyboard) {
            console->width = width_;
            console->height = height_;
            console->processKeys(*g_keyboard);
        }
        if (gl.hasContext()) {
            glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
            if (overlayShown) drawStatistics(width_, height_);
        }
        Font::end();
        endOverlay();
    }
}

bool ViewerApp::readPicture(int width, int height, std::vector<uint8_t>& rgb) {
    drawPicture(width, height, false);
    if (!gl.hasContext()) return false;
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> raw(row * static_cast<size_t>(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
    rgb.resize(raw.size());
    for (int y = 0; y < height; ++y)
        std::copy_n(raw.data() + row * static_cast<size_t>(height - 1 - y), row, rgb.data() + row * static_cast<size_t>(y));
    return glGetError() == GL_NO_ERROR;
}

bool ViewerApp::render() {
    if (!gl.hasContext()) return false;
    if (!pendingModel.empty()) {
        const std::string path = pendingModel;
        pendingModel.clear();
        std::string error;
        if (loadModel(path, error)) print("> model '%s' loaded", path.c_str());
        else print("> cannot load model '%s': %s", path.c_str(), error.c_str());
    }
    const int w = g_window && g_window->getWidth() > 0 ? g_window->getWidth() : width_;
    const int h = g_window && g_window->getHeight() > 0 ? g_window->getHeight() : height_;
    if (escaped_ || (g_keyboard && g_keyboard->keys[vk::Escape])) return false;
    drawPicture(w, h, true);
    if (!gl.hasContext()) return false;
    endFrame();
    return true;
}

void ViewerApp::handleEvent(const PlatformEvent& e) {
    const bool typing = console && console->visible;
    switch (e.type) {
    case PlatformEvent::Type::MouseDown:
    case PlatformEvent::Type::MouseUp:
        if (e.code >= 1 && e.code <= 3) dragging_[e.code] = e.type == PlatformEvent::Type::MouseDown;
        lastX_ = e.x;
        lastY_ = e.y;
        break;
    case PlatformEvent::Type::MouseMove: {
        const float dx = static_cast<float>(e.x - lastX_), dy = static_cast<float>(e.y - lastY_);
        lastX_ = e.x;
        lastY_ = e.y;
        if (dragging_[PlatformEvent::Left]) {
            view.azimuth -= dx * 0.01f;
            view.elevation = std::clamp(view.elevation + dy * 0.01f, -1.55f, 1.55f);
        } else if (dragging_[PlatformEvent::Right] || dragging_[PlatformEvent::Middle]) {
            // Along the screen's axes, by as much as the pointer moved on the target's plane.
            const float perPixel = 2.0f * view.distance * std::tan(22.5f * kRad) / static_cast<float>(height_);
            const float ca = std::cos(view.azimuth), sa = std::sin(view.azimuth);
            const float ce = std::cos(view.elevation), se = std::sin(view.elevation);
            const float right[3] = {ca, 0.0f, -sa};
            const float up[3] = {-se * sa, ce, -se * ca};
            for (int k = 0; k < 3; ++k) view.target[k] += (-dx * right[k] + dy * up[k]) * perPixel;
        }
        break;
    }
    case PlatformEvent::Type::Wheel:
        view.distance = std::clamp(view.distance * std::pow(0.88f, static_cast<float>(e.y)),
                                   0.05f * sceneRadius, 100.0f * sceneRadius);
        break;
    case PlatformEvent::Type::Drop:
        if (!e.path.empty()) pendingModel = e.path;
        break;
    case PlatformEvent::Type::KeyDown:
        if (typing || e.systemKey) break;
        // Seen as an event: at a few frames a second a press and its release
        // may both come between two frames.
        if (e.code == vk::Escape) escaped_ = true;
        else if (e.code == 'F') frameModel();
        else if (e.code == 'R') resetView();
        else if (e.code == 'O') outlines = outlines ? 0 : 1;
        else if (e.code == 'H') overlayShown = !overlayShown;
        break;
    default: break;
    }
}

}  // namespace nv
