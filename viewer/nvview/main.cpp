// nvview: looks at a model of the user's in a window, or renders it to a
// file headless (PNG, a turntable of PNG frames, or an animated GIF).
#include "app/GlWindow.h"
#include "engine/Engine.h"
#include "pencil/HatchingCache.h"
#include "pencil/HatchingSetup.h"
#include "hatching/HatchLevels.h"
#include "platform/Platform.h"
#include "platform/ScopedThread.h"
#include "platform/sdl/SdlPlatform.h"
#include "resources/Png.h"
#include "tools/ToolMain.h"
#include "viewer/GifWriter.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerOptions.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr float kTurn = 360.0f;

// The hatching levels made on a helper while the window opens and the
// model converts; joined on every path.
class LevelWorker {
public:
    explicit LevelWorker(nv::LevelRule rule) {
        worker_.start([this, rule, cache = nv::programHatchingCache()] {
            made_ = nv::cachedHatchLevels(cache, nv::kHatchSize, nv::kHatchSlices, nv::kHatchCandidates,
                                          nv::kPencilCanvases, rule, nv::availableProcessors(), levels_);
        });
    }
    // The levels when the helper made them; null to generate on the spot.
    nv::HatchLevels* take() {
        worker_.join();
        return made_ ? &levels_ : nullptr;
    }

private:
    nv::HatchLevels levels_;
    bool made_ = false;
    nv::ScopedThread worker_;  // last: joined before the levels go
};

// A picture larger than the GL's viewport would come back cut.
bool fitsTheGl(const nv::ViewerOptions& o) {
    GLint most[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, most);
    if (most[0] > 0 && most[1] > 0 && (o.width > most[0] || o.height > most[1])) {
        std::fprintf(stderr, "nvview: %dx%d is larger than this GL draws (at most %dx%d)\n", o.width, o.height,
                     most[0], most[1]);
        return false;
    }
    return true;
}

int renderFiles(nv::ViewerApp& app, const nv::ViewerOptions& o) {
    std::vector<uint8_t> rgb;
    std::string problem;
    const int frames = o.turntable > 0 ? o.turntable : 1;
    nv::GifWriter gif;
    if (o.gif && !gif.open(o.output, o.width, o.height, 8, problem)) {
        std::fprintf(stderr, "nvview: %s: %s\n", o.output.c_str(), problem.c_str());
        return 1;
    }
    const float start = app.view.azimuth;
    for (int i = 0; i < frames; ++i) {
        app.view.azimuth = start + (kTurn * static_cast<float>(i) / static_cast<float>(frames)) * 3.14159265f / 180.0f;
        if (!app.readPicture(o.width, o.height, rgb)) {
            std::fprintf(stderr, "nvview: the picture could not be read back from GL\n");
            return 1;
        }
        if (o.gif) {
            if (!gif.add(rgb.data(), problem)) {
                std::fprintf(stderr, "nvview: %s: %s\n", o.output.c_str(), problem.c_str());
                return 1;
            }
            continue;
        }
        std::string file = o.output;
        if (o.turntable > 0) nv::expandFramePattern(o.output, i, file);
        nv::PngWriteOptions w;
        if (!nv::writePng(file.c_str(), static_cast<uint32_t>(o.width), static_cast<uint32_t>(o.height), 3,
                          rgb.data(), w, &problem)) {
            std::fprintf(stderr, "nvview: %s: %s\n", file.c_str(), problem.c_str());
            return 1;
        }
    }
    if (o.gif && !gif.close(problem)) {
        std::fprintf(stderr, "nvview: %s: %s\n", o.output.c_str(), problem.c_str());
        return 1;
    }
    return 0;
}

int interact(nv::ViewerApp& app) {
    nv::Platform& p = nv::platform();
    p.showCursor(true);  // the mouse steers the camera
    for (;;) {
        nv::PlatformEvent e;
        if (p.pollEvent(e)) {
            if (e.type == nv::PlatformEvent::Type::Quit) return e.code;
            nv::g_window->handleEvent(e);
            app.handleEvent(e);
            continue;
        }
        if (!app.render()) return 0;
        nv::g_window->swapBuffers();
    }
}

int run(int argc, char** argv) {
    nv::ViewerOptions o;
    std::string error;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    switch (nv::parseViewerArgs(args, o, error)) {
    case nv::ViewerCommand::Help: std::fputs(nv::viewerUsage(), stdout); return 0;
    case nv::ViewerCommand::Version: std::printf("nvview %s\n", NV_VERSION); return 0;
    case nv::ViewerCommand::UsageError: return nv::usageError("nvview", error, nv::viewerUsage());
    case nv::ViewerCommand::Run: break;
    }
    const bool render = !o.output.empty();

    nv::SdlPlatform sdl(!render);  // a render to a file makes no window of the display's
    nv::setPlatform(&sdl);
    sdl.setHeadless(render);
    sdl.openDisplay();  // before the level worker: see openDisplay (a failure is the window's to report)
    int status = 1;
    {
        // Read here, on this thread: INI reads share one buffer.
        LevelWorker worker(nv::hatchingLevelRule(sdl.dataDirectory().c_str()));
        if (!nv::g_window->create("nvview", o.width, o.height, 32, 8, 24, true)) {
            std::fprintf(stderr, "nvview: no window or GL context of %dx%d could be made\n", o.width, o.height);
        } else if (!fitsTheGl(o)) {
            // Said by fitsTheGl.
        } else {
            nv::setupProjection(o.width, o.height, 0.1f, 1000.0f);
            nv::setupGlState();
            nv::ViewerApp app(o, nullptr);
            app.takeLevels = [&worker] { return worker.take(); };
            if (!app.init()) {
                std::fprintf(stderr, "nvview: %s\n", app.lastError.c_str());
            } else if (render) {
                status = renderFiles(app, o);
            } else {
                status = interact(app);
            }
        }
    }
    nv::g_window->destroy();
    delete nv::g_window;
    nv::g_window = nullptr;
    delete nv::g_keyboard;
    nv::g_keyboard = nullptr;
    sdl.shutdown();
    nv::setPlatform(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return nv::runTool("nvview", stderr, [&] { return run(argc, argv); });
}
