// nivora2: the hatching demonstration. It takes no arguments and reads
// everything from the current directory: ini/, data.rar, and writes
// nivora2.log and console.log there.
#include "app/Startup.h"
#include "demo/DemoApp.h"
#include "engine/Engine.h"
#include "platform/sdl/SdlPlatform.h"

#include <cstdlib>

namespace {
nv::SdlPlatform* g_sdl = nullptr;
void closePlatform() {
    if (g_sdl) g_sdl->shutdown();
}
}  // namespace

int main(int, char**) {
    g_sdl = new nv::SdlPlatform();
    nv::setPlatform(g_sdl);
    // Registered first, so it runs last, after the exit handler.
    std::atexit(closePlatform);
    std::atexit(nv::exitHandler);

    nv::StartupHooks hooks;
    hooks.beforeWindow = nv::DemoApp::prepare;
    hooks.setupProjection = nv::setupProjection;
    hooks.setupGlState = nv::setupGlState;
    hooks.createApplication = []() -> nv::Application* { return new nv::DemoApp(); };
    return nv::runProgram(hooks);
}
