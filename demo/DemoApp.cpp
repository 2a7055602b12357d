#include "demo/DemoApp.h"

#include "app/GlWindow.h"
#include "app/IniFile.h"
#include "console/Console.h"
#include "hatching/HatchTexture.h"
#include "material/Shader.h"
#include "platform/Platform.h"
#include "resources/Font.h"
#include "resources/VertexArrayMemory.h"
#include "scene/Camera.h"
#include "scene/Math.h"
#include "scene/Mesh.h"
#include "scene/SceneObject.h"

#include <cmath>
#include <cstdio>

#ifndef NV_DATA_PASSWORD
#error "NV_DATA_PASSWORD must name the data archive's password (a build setting)"
#endif

namespace nv {

float g_lightAngle = 0.0f;

namespace {
const char* const kArchive = "data.rar";
const char* const kScene = "vxm\\avion.vxm";
}  // namespace

DemoApp::DemoApp() {
    camera = std::make_unique<Camera>();
    frustum = std::make_unique<Frustum>();
    light = std::make_unique<Light>(GL_LIGHT0);
    camera->lookAt(Vec4(13.6f, 7.7f, 11.8f, 1.0f), Vec4(0.0f, -2.0f, -5.0f, 1.0f));
}

DemoApp::~DemoApp() {
    light.reset();
    frustum.reset();
    camera.reset();
    scene.reset();
    // The shader outlives the hatching texture it points at (the registry
    // is emptied later, by the engine): let go of it first.
    if (hatching) shaders.forgetTexture(hatching.get());
    hatching.reset();
}

void DemoApp::forgetShader(Shader* s) {
    if (scene) scene->forgetShader(s);
}

bool DemoApp::init() {
    prepareEngine();
    if (!loadScene() || !buildHatching()) return false;
    startRunning();
    return true;
}

void DemoApp::prepareEngine() {
    std::snprintf(archive_name, sizeof archive_name, "%s", kArchive);
    std::snprintf(archive_password, sizeof archive_password, "%s", NV_DATA_PASSWORD);
    Engine::init();
    setClearColour(1.0f, 1.0f, 1.0f, 1.0f);
    clear_mask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    vertex_memory->allocate(1048576, 0, 32, 0.0f, 0.0f);
}

bool DemoApp::loadScene() {
    scene = std::make_unique<MeshLoader>();
    scene->load(kScene, archive_name, archive_password);
    Mesh* first = scene->mesh(0);
    if (!first) return false;
    Matrix4 turn;
    turn.setRotationY(DEG_TO_RAD * 180.0f);
    first->transform = first->transform.multiply(turn);
    return true;
}

bool DemoApp::buildHatching() {
    Shader* shader = findShader("Hatching");
    if (!shader) return false;
    // Without 3D textures the stage keeps the texture its script names.
    hatching = std::make_unique<HatchTexture>();
    hatching->levelRule = configuredLevelRule();
    // Trilinear: the levels hold their tone, so blending two of them keeps it
    // and the strokes do not jump where the level changes.
    hatching->minFilter = GL_LINEAR_MIPMAP_LINEAR;
    if (hatching->generate(256, 128, 5, 0)) shader->stages[0].texture = hatching.get();
    return true;
}

LevelRule DemoApp::configuredLevelRule() {
    IniFile ini;
    char path[600];
    std::snprintf(path, sizeof path, "%s\\ini\\nivora2.ini", platform().currentDirectory().c_str());
    ini.setFile(path);
    ini.setSection("Hatching");
    LevelRule rule = LevelRule::ToneMatched;
    parseLevelRule(ini.readString("levels", "tone"), rule);
    return rule;
}

void DemoApp::startRunning() {
    lightHeight = 40.0f;
    if (g_window) g_window->resetStartTime();
}

void DemoApp::update() {
    light->setPosition(15.0f * std::cos(g_lightAngle), lightHeight, 15.0f * std::sin(g_lightAngle));
    light->setDirectional(1);
    animateShaders();
    const bool* keys = g_keyboard ? g_keyboard->keys : nullptr;
    if (keys && keys[107]) lightHeight += 0.5f;
    if (keys && keys[109]) lightHeight -= 0.5f;
    g_lightAngle += 0.01f;
}

bool DemoApp::render() {
    beginFrame();
    camera->apply();
    frustum->extract();
    light->apply();
    if (scene) scene->drawAll();
    glColor3f(1.0f, 1.0f, 1.0f);
    camera->restore();
    if (g_keyboard && g_keyboard->keys[27]) return false;

    int width = g_window ? g_window->getWidth() : 800;
    int height = g_window ? g_window->getHeight() : 600;
    beginOverlay(width, height);
    Font::begin();
    if (console && g_keyboard) console->processKeys(*g_keyboard);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    if (font) {
        const int s = 12, d = 7;
        font->print(10 * (80 - d), 600 - s, "FPS : %d", getFps());
        font->print(0, 600 - s, "%d Poly", frame_polygons);
        font->print(325, 600 - d, "%.2f MPoly/s",
                    static_cast<double>(static_cast<int64_t>(fps) * frame_polygons) * static_cast<double>(0.000001f));
        font->print(0, 600 - 5 * s, "Frame   : %2d %%", render_percent);
        font->print(0, 600 - 4 * s, "CPU     : %2d %%", update_percent);
        font->print(0, 600 - 3 * s, "Other ? : %2d %%", 100 - update_percent - render_percent);
    }
    Font::end();
    endOverlay();
    endFrame();
    return true;
}

}  // namespace nv
