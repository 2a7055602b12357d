#include "demo/DemoApp.h"

#include "app/GlWindow.h"
#include "app/IniFile.h"
#include "app/Log.h"
#include "console/Console.h"
#include "core/Detection.h"
#include "hatching/HatchTexture.h"
#include "material/Shader.h"
#include "platform/Path.h"
#include "platform/Platform.h"
#include "platform/RegularFile.h"
#include "platform/ScopedThread.h"
#include "platform/VirtualKeys.h"
#include "resources/Font.h"
#include "resources/MemFile.h"
#include "resources/VertexArrayMemory.h"
#include "scene/Camera.h"
#include "scene/Math.h"
#include "scene/Mesh.h"
#include "scene/SceneObject.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#ifndef NV_DATA_PASSWORD
#error "NV_DATA_PASSWORD must name the data archive's password (a build setting)"
#endif

namespace nv {

float g_lightAngle = 0.0f;

namespace {
const char* const kArchive = "data.rar";
const char* const kScene = "vxm\\avion.vxm";
const uint32_t kHatchSize = 256, kHatchSlices = 128, kHatchCandidates = 5;

// The hatching levels made ahead of the window by prepare's worker. The
// worker owns levels and made until joined; the rest is the main thread's.
class EarlyHatching {
public:
    ~EarlyHatching() { discard(); }

    void start() {
        if (started_) return;
        started_ = true;
        stateBefore_ = strokeRandomState();
        // Read here, on the calling thread: INI reads share one buffer.
        const LevelRule rule = DemoApp::configuredLevelRule();
        start_ = std::chrono::steady_clock::now();
        ran_ = worker_.start([this, rule] {
            made_ = buildHatchLevels(kHatchSize, kHatchSlices, kHatchCandidates,
                                     HatchTexture::kPencilCanvases, rule, levels_);
            end_ = std::chrono::steady_clock::now();
        });
        // No thread: the caller generates as before.
    }

    // Joins the worker; true with its levels when it made them. What the
    // worker threw (a bad_alloc) is thrown here, on the caller's thread.
    bool take(HatchLevels& out) {
        started_ = false;
        worker_.join();
        if (!made_) return false;
        made_ = false;
        out = std::move(levels_);
        return true;
    }

    // The levels go unused: the stroke generator is put back where it was,
    // as if they had never been made.
    void discard() {
        worker_.joinQuietly();
        started_ = false;
        if (made_) setStrokeRandomState(stateBefore_);
        made_ = false;
        levels_.clear();
    }

    uint32_t strokeStateBefore() const { return stateBefore_; }

    bool span(std::chrono::steady_clock::time_point& s, std::chrono::steady_clock::time_point& e) const {
        if (!ran_ || worker_.running()) return false;
        s = start_;
        e = end_;
        return true;
    }

private:
    ScopedThread worker_;
    HatchLevels levels_;
    bool made_ = false;
    bool started_ = false;
    bool ran_ = false;
    uint32_t stateBefore_ = 0;
    std::chrono::steady_clock::time_point start_, end_;
};

// Made before the entry point runs, so that it goes after the exit handler.
EarlyHatching g_early;

EarlyHatching& earlyHatching() { return g_early; }
}  // namespace

void DemoApp::prepare() { earlyHatching().start(); }

bool DemoApp::preparedSpan(std::chrono::steady_clock::time_point& start,
                           std::chrono::steady_clock::time_point& end) {
    return earlyHatching().span(start, end);
}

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
    earlyHatching().discard();  // init ended before the levels were taken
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
    if (console) console->addVariable("r_outlines", &outlines, false);
}

bool DemoApp::loadScene() {
    scene = std::make_unique<MeshLoader>();
    scene->load(kScene, archive_name, archive_password);
    Mesh* first = scene->mesh(0);
    if (!first) {
        logSceneFailure();
        return false;
    }
    Matrix4 turn;
    turn.setRotationY(DEG_TO_RAD * 180.0f);
    first->transform = first->transform.multiply(turn);
    return true;
}

bool DemoApp::buildHatching() {
    Shader* shader = findShader("Hatching");
    if (!shader) {
        earlyHatching().discard();
        logLine("## start-up failed: no mesh of <%s> uses the shader <Hatching> ##\n", kScene);
        return false;
    }
    // Without 3D textures the stage keeps the texture its script names.
    hatching = std::make_unique<HatchTexture>();
    hatching->levelRule = configuredLevelRule();
    // Trilinear: the levels hold their tone, so blending two of them keeps it
    // and the strokes do not jump where the level changes.
    hatching->minFilter = GL_LINEAR_MIPMAP_LINEAR;
    // Anisotropic sampling, where asked for and the driver has it: a surface
    // seen at a slant then takes the level its strokes fit across it, not
    // the coarser one they fit along it, whose strokes it would stretch.
    const float anisotropy = configuredAnisotropy();
    if (anisotropy > 1.0f && isExtensionSupported("GL_EXT_texture_filter_anisotropic")) {
        GLint most = 0;
        glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
        if (most > 1) hatching->anisotropy = std::min(anisotropy, static_cast<float>(most));
    }
    HatchLevels early;
    bool made = false;
    if (earlyHatching().take(early)) {
        // No 3D textures after all: unused, as if never made.
        made = hatching->upload(early);
        if (!made) setStrokeRandomState(earlyHatching().strokeStateBefore());
    } else {
        made = hatching->generate(kHatchSize, kHatchSlices, kHatchCandidates,
                                  HatchTexture::kPencilCanvases);
    }
    hatchingMade_ = made;
    attachHatching();
    return true;
}

void DemoApp::attachHatching() {
    Shader* shader = findShader("Hatching");
    if (shader && hatching && hatchingMade_) shader->stages[0].texture = hatching.get();
}

int32_t DemoApp::reloadShaders() {
    const int32_t n = Engine::reloadShaders();
    attachHatching();
    return n;
}

// Which file stopped the start (the archive or its scene member), in which
// folder and why; the message box stays "Error while loading".
void DemoApp::logSceneFailure() {
    const std::string folder = platform().currentDirectory();
    FileProblem problem = FileProblem::None;
    if (std::FILE* f = openRegularForReading(resolvePath(archive_name), UINT64_MAX, nullptr, &problem)) {
        std::fclose(f);
        MemFile probe;
        const char* why = probe.open(kScene, archive_name, archive_password) ? "it holds no mesh" : probe.why;
        logLine("## start-up failed: cannot load <%s> from <%s> in the folder <%s>: %s ##\n", kScene,
                archive_name, folder.c_str(), why);
    } else {
        logLine("## start-up failed: cannot open <%s> in the folder <%s>: %s ##\n", archive_name,
                folder.c_str(), describe(problem));
    }
}

namespace {
// Section Hatching of ini/nivora2.ini.
void openHatchingSection(IniFile& ini) {
    char path[600];
    std::snprintf(path, sizeof path, "%s\\ini\\nivora2.ini", platform().currentDirectory().c_str());
    ini.setFile(path);
    ini.setSection("Hatching");
}
}  // namespace

float DemoApp::configuredAnisotropy() {
    IniFile ini;
    openHatchingSection(ini);
    const float a = ini.readFloat("anisotropy", 1.0f);
    return a >= 1.0f && a <= 1024.0f ? a : 1.0f;  // NaN and nonsense: off
}

LevelRule DemoApp::configuredLevelRule() {
    IniFile ini;
    openHatchingSection(ini);
    LevelRule rule = kShippedLevelRule;
    parseLevelRule(ini.readString("levels", levelRuleName(kShippedLevelRule)), rule);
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
    if (keys && keys[vk::Add]) lightHeight += 0.5f;
    if (keys && keys[vk::Subtract]) lightHeight -= 0.5f;
    g_lightAngle += 0.01f;
}

bool DemoApp::render() {
    if (!gl.hasContext()) return false;
    beginFrame();
    camera->apply();
    frustum->extract();
    light->apply();
    if (scene) scene->drawAll();
    if (scene && outlines) scene->drawOutlines(camera->transform);
    glColor3f(1.0f, 1.0f, 1.0f);
    camera->restore();
    if (g_keyboard && g_keyboard->keys[vk::Escape]) return false;

    int width = g_window ? g_window->getWidth() : 800;
    int height = g_window ? g_window->getHeight() : 600;
    beginOverlay(width, height);
    Font::begin();
    if (console && g_keyboard) console->processKeys(*g_keyboard);
    // A console command may have ended the run with the context (a failed
    // mode switch): nothing more to draw with.
    if (!gl.hasContext()) return false;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    if (font) {
        const int s = 12, d = 7;
        font->print(10 * (80 - d), 600 - s, "FPS : %d", getFps());
        font->print(0, 600 - s, "%d Poly", frame_polygons);
        font->print(325, 600 - d, "%.2f MPoly/s",
                    static_cast<double>(static_cast<int64_t>(fps) * frame_polygons) *
                        static_cast<double>(0.000001f));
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
