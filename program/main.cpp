// nivora2: the hatching demonstration. It takes no arguments (but --help
// and --version), reads its data beside itself (ini/, data.rar) and writes
// nivora2.log, console.log and screenshots in the current directory.
#include "app/Startup.h"
#include "demo/DemoApp.h"
#include "engine/Engine.h"
#include "platform/sdl/SdlPlatform.h"

#include "app/Log.h"
#include "platform/Platform.h"

#include "tools/Version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {
nv::SdlPlatform* g_sdl = nullptr;
void closePlatform() {
    if (g_sdl) g_sdl->shutdown();
}
}  // namespace

// The one thing the arguments do: --help and --version answer without starting.
bool answered(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs("usage: nivora2\n"
                       "The hatching demonstration. It reads its data (ini/, data.rar) beside the\n"
                       "program and writes nivora2.log, console.log and screenshots in the current\n"
                       "folder. Other arguments are ignored.\n",
                       stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("nivora2 %s\n", NV_VERSION);
            return true;
        }
    }
    return false;
}

int main(int argc, char** argv) {
    if (answered(argc, argv)) return 0;
    g_sdl = new nv::SdlPlatform(true);
    nv::setPlatform(g_sdl);
    g_sdl->setEndLog([](const char* line) { nv::logLine("## %s ##\n", line); });
    // Before any thread of ours but the driver loader: see openDisplay. A failure is reported by the
    // window's creation.
    g_sdl->openDisplay();
    // Registered first, so it runs last, after the exit handler.
    std::atexit(closePlatform);
    std::atexit(nv::exitHandler);

    // Nothing escapes: a failure the code did not foresee ends the run like
    // any start-up error, with a box and a log line; the exit handler still runs.
    const char* what = "unexpected failure";
    try {
        nv::StartupHooks hooks;
        hooks.beforeWindow = nv::DemoApp::prepare;
        hooks.afterWindow = nv::DemoApp::windowMade;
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
