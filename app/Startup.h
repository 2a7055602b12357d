#pragma once
// The program's spine: start-up, the message-and-frame loop and the exit
// handler. The GL set-up and the application object come from above through
// hooks, so this layer knows nothing of the engine.
#include "app/Application.h"
#include "app/IniFile.h"

#include <functional>

namespace nv {

struct StartupHooks {
    // Runs first, before the configuration is read and the window made: work
    // that needs neither may start there on threads of its own. It must make
    // no GL call and write no log or console line.
    std::function<void()> beforeWindow;
    // Runs once the window and its context are made, before anything else.
    std::function<void()> afterWindow;
    std::function<void(int width, int height, float zNear, float zFar)> setupProjection;
    std::function<bool()> setupGlState;
    std::function<Application*()> createApplication;
};

// The process-wide application object (owned; destroyed by the exit handler).
extern Application* g_application;

// Reads section "3D engine" of <directory>\ini\nivora2.ini into mainIni and
// creates the window and context from it; false (the window destroyed again)
// when that fails. mainIni stays on that file for the caller's later reads.
bool createWindowFromIni(IniFile& mainIni, const char* directory);

// Start-up and main loop; returns the exit code (1: the window could not be
// created). The caller registers exitHandler first, so it runs on every path.
int runProgram(const StartupHooks& hooks);

// Sound closed, application destroyed, window destroyed, keyboard destroyed.
void exitHandler();

}  // namespace nv
