#include "demo/DemoApp.h"

#include "app/GlWindow.h"
#include "app/IniFile.h"
#include "app/Log.h"
#include "console/Console.h"
#include "pencil/HatchingCache.h"
#include "pencil/HatchingSetup.h"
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
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>


namespace nv {

float g_lightAngle = 0.0f;

namespace {
const char* const kArchive = "data.rar";
const char* const kScene = "vxm\\avion.vxm";

// The hatching levels made ahead of the window by prepare's worker. Once
// the window's context is made (windowMade), the worker also uploads them on
// a loading context of the platform's, beside the engine's start, unless
// the main thread asked for them first (take): then it uploads them itself.
// The worker owns levels, made and uploaded until joined; the rest is the
// main thread's.
class EarlyHatching {
public:
    ~EarlyHatching() { discard(); }

    void start() {
        if (started_) return;
        started_ = true;
        stateBefore_ = strokeRandomState();
        // Read here, on the calling thread: INI reads share one buffer.
        const LevelRule rule = DemoApp::configuredLevelRule();
        // One processor stays with the main thread, which makes the window meanwhile.
        const uint32_t processors = std::max(availableProcessors(), 2u) - 1;
        const HatchingCache cache = programHatchingCache();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            windowMade_ = handedOver_ = false;
        }
        uploaded_ = 0;
        start_ = std::chrono::steady_clock::now();
        ran_ = worker_.start([this, rule, processors, cache] {
            made_ = cachedHatchLevels(cache, kHatchSize, kHatchSlices, kHatchCandidates,
                                      HatchTexture::kPencilCanvases, rule, processors, levels_);
            end_ = std::chrono::steady_clock::now();
            if (made_) uploadWhenTheWindowIsMade();
        });
        // No thread: the caller generates as before.
    }

    void windowMade() {
        std::lock_guard<std::mutex> lock(mutex_);
        windowMade_ = true;
        wake_.notify_all();
    }

    // Joins the worker; true with its levels when it made them, and the name
    // it uploaded them into (0: none). What the worker threw (a bad_alloc)
    // is thrown here, on the caller's thread.
    bool take(HatchLevels& out, GLuint& uploaded) {
        started_ = false;
        handOver();
        worker_.join();
        uploaded = uploaded_;
        uploaded_ = 0;
        if (!made_) return false;
        made_ = false;
        out = std::move(levels_);
        return true;
    }

    // The levels go unused: the stroke generator is put back where it was,
    // as if they had never been made. A name uploaded goes with the context.
    void discard() {
        handOver();
        worker_.joinQuietly();
        started_ = false;
        if (made_) setStrokeRandomState(stateBefore_);
        made_ = false;
        uploaded_ = 0;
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
    // From here on the worker waits for it, or uploads what it made.
    void handOver() {
        std::lock_guard<std::mutex> lock(mutex_);
        handedOver_ = true;
        wake_.notify_all();
    }

    void uploadWhenTheWindowIsMade() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return windowMade_ || handedOver_; });
            if (handedOver_) return;  // asked for first: the main thread uploads them
        }
        Platform* p = platformPointer();
        if (!p || !p->beginLoaderContext()) return;
        uploaded_ = uploadHatchLevelsHere(levels_,
                                          reinterpret_cast<PFNGLTEXIMAGE3DPROC>(p->getProcAddress("glTexImage3D")));
        p->endLoaderContext();
    }

    ScopedThread worker_;
    HatchLevels levels_;
    bool made_ = false;
    GLuint uploaded_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool windowMade_ = false;  // under mutex_
    bool handedOver_ = false;  // under mutex_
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

void DemoApp::windowMade() { earlyHatching().windowMade(); }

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
    detachHatching(*this, hatching);
}

void DemoApp::forgetShader(Shader* s) {
    if (scene) scene->forgetShader(s);
}

bool DemoApp::init() {
    prepareEngine();
    if (!loadScene() || !buildHatching()) {
        // Before the caller destroys the window the worker may upload on.
        earlyHatching().discard();
        return false;
    }
    startRunning();
    return true;
}

void DemoApp::prepareEngine() {
    startPencilEngine(*this, kArchive);
    if (console) console->addVariable("r_outlines", &outlines, false);
}

bool DemoApp::loadScene() {
    scene = std::make_unique<MeshLoader>();
    const uint32_t processors = availableProcessors();
    scene->helpers = processors > 1 ? processors - 1 : 0;
    scene->load(kScene, archive_name, archive_password);
    if (!scene->mesh(0)) {
        logSceneFailure();
        return false;
    }
    // Every mesh takes the half-turn: a scene of several meshes stays whole.
    Matrix4 turn;
    turn.setRotationY(DEG_TO_RAD * 180.0f);
    for (uint32_t i = 0; Mesh* m = scene->mesh(i); ++i) m->transform = m->transform.multiply(turn);
    return true;
}

bool DemoApp::buildHatching() {
    if (!findShader("Hatching")) {
        earlyHatching().discard();
        logLine("## start-up failed: no mesh of <%s> uses the shader <Hatching> ##\n", kScene);
        return false;
    }
    HatchLevels early;
    GLuint uploaded = 0;
    const bool haveEarly = earlyHatching().take(early, uploaded);
    bool earlyUsed = false;
    hatchingMade_ = makeHatchingTexture(hatching, configuredLevelRule(), haveEarly ? &early : nullptr, &earlyUsed,
                                        configuredAnisotropy(), uploaded);
    // No 3D textures after all: the early levels go unused, as if never made.
    if (haveEarly && !earlyUsed) setStrokeRandomState(earlyHatching().strokeStateBefore());
    attachHatching();
    return true;
}

void DemoApp::attachHatching() {
    if (hatchingMade_) attachHatchingTexture(*this, hatching.get());
}

int32_t DemoApp::reloadShaders() {
    const int32_t n = Engine::reloadShaders();
    attachHatching();
    return n;
}

// Which file stopped the start (the archive or its scene member), in which
// folder and why; the message box stays "Error while loading".
void DemoApp::logSceneFailure() {
    const std::string folder = working_directory;  // where the data is looked for
    FileProblem problem = FileProblem::None;
    if (std::FILE* f = openRegularForReading(resolvePath(archive_name), UINT64_MAX, nullptr, &problem)) {
        std::fclose(f);
        MemFile probe;
        const char* why =
            probe.open(kScene, archive_name, archive_password, sceneFileBound()) ? "it holds no mesh" : probe.why;
        logLine("## start-up failed: cannot load <%s> from <%s> in the folder <%s>: %s ##\n", kScene,
                archive_name, folder.c_str(), why);
    } else {
        logLine("## start-up failed: cannot open <%s> in the folder <%s>: %s ##\n", archive_name,
                folder.c_str(), describe(problem));
    }
}

float DemoApp::configuredAnisotropy() { return hatchingAnisotropy(platform().dataDirectory().c_str()); }

LevelRule DemoApp::configuredLevelRule() {
    return hatchingLevelRule(platform().dataDirectory().c_str());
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
    if (g_window) followWindowSize(g_window->getWidth(), g_window->getHeight());
    beginFrame();
    camera->apply();
    frustum->extract();
    light->apply();
    if (scene) scene->drawAll();
    if (scene && outlines) scene->drawOutlines(camera->transform);
    glColor3f(1.0f, 1.0f, 1.0f);
    camera->restore();
    if (g_keyboard && g_keyboard->keys[vk::Escape]) return false;

    int width = g_window ? g_window->getWidth() : 0;
    int height = g_window ? g_window->getHeight() : 0;
    if (width <= 0 || height <= 0) {  // no window size known: the configured default
        width = 800;
        height = 600;
    }
    beginOverlay(width, height);
    Font::begin();
    if (console && g_keyboard) console->processKeys(*g_keyboard);
    // A console command may have ended the run with the context (a failed
    // mode switch): nothing more to draw with.
    if (!gl.hasContext()) return false;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    drawStatistics(width, height);
    Font::end();
    endOverlay();
    endFrame();
    return true;
}

}  // namespace nv
