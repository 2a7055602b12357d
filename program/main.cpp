// nivora2: the hatching demonstration. It takes no arguments and reads
// everything from the current directory: ini/, data.rar, and writes
// nivora2.log and console.log there.
#include "app/Startup.h"
#include "demo/DemoApp.h"
#include "engine/Engine.h"
#include "platform/sdl/SdlPlatform.h"

#include "app/Log.h"
#include "platform/Platform.h"

#include <cstdlib>
#include <exception>

namespace {
nv::SdlPlatform* g_sdl = nullptr;
void closePlatform() {
    if (g_sdl) g_sdl->shutdown();
}
}  // namespace

int main(int, char**) {
    g_sdl = new nv::SdlPlatform();
    nv::setPlatform(g_sdl);
    g_sdl->setEndLog([](const char* line) { nv::logLine("## %s ##\n", line); });
    // Registered first, so it runs last, after the exit handler.
    std::atexit(closePlatform);
    std::atexit(nv::exitHandler);

    // Nothing escapes: a failure the code did not foresee ends the run like
    // any start-up error, with a box and a log line; the exit handler still runs.
    const char* what = "unexpected failure";
    try {
        nv::StartupHooks hooks;
        hooks.beforeWindow = nv::DemoApp::prepare;
        hooks.setupProjection = nv::setupProjection;
        hooks.setupGlState = nv::setupGlState;
        hooks.createApplication = []() -> nv::Application* { return new nv::DemoApp(); };
        return nv::runProgram(hooks);
    } catch (const std::exception& e) {
        nv::logLine("## unexpected failure: %s ##\n", e.what());
        nv::platform().messageBox(e.what(), "ERROR", nv::MessageIcon::Exclamation,
                                  nv::MessageButtons::Ok);
    } catch (...) {
        nv::logLine("## %s ##\n", what);
        nv::platform().messageBox(what, "ERROR", nv::MessageIcon::Exclamation, nv::MessageButtons::Ok);
    }
    return 1;
}
