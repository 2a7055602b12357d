#include "app/Startup.h"

#include "app/GlWindow.h"
#include "app/IniFile.h"
#include "app/Sound.h"
#include "platform/Fsound.h"
#include "platform/Platform.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace nv {

Application* g_application = nullptr;

bool createWindowFromIni(IniFile& mainIni, const char* directory) {
    char path[600];
    std::snprintf(path, sizeof path, "%s\\ini\\nivora2.ini", directory);
    mainIni.setFile(path);
    mainIni.setSection("3D engine");

    bool fullscreen = mainIni.readBool("fullscreen", false);
    int depthBits = mainIni.readInt("zbuffer", 16);
    int stencilBits = mainIni.readInt("stencilbpp", 0);
    int colourBits = mainIni.readInt("bpp", 16);
    int height = mainIni.readInt("window_height", 600);
    int width = mainIni.readInt("window_width", 800);

    if (!g_window->create("Nivora 2 Engine", width, height, colourBits, stencilBits, depthBits,
                          !fullscreen)) {
        g_window->destroy();
        return false;
    }
    return true;
}

int runProgram(const StartupHooks& hooks) {
    if (hooks.beforeWindow) hooks.beforeWindow();
    Platform& p = platform();
    IniFile mainIni, tokenIni;

    char directory[256];
    std::snprintf(directory, sizeof directory, "%s", p.dataDirectory().c_str());
    if (!createWindowFromIni(mainIni, directory)) return 1;
    if (hooks.afterWindow) hooks.afterWindow();

    if (hooks.setupProjection)
        hooks.setupProjection(g_window->getWidth(), g_window->getHeight(), 0.1f, 1000.0f);
    if (hooks.setupGlState) hooks.setupGlState();

    char path[600];
    std::snprintf(path, sizeof path, "%s\\ini\\tokens.ini", directory);
    tokenIni.setFile(path);
    tokenIni.setSection("FMOD");
    mainIni.setSection("Sound");

    int channels = mainIni.readInt("maxchannels", 32);
    int mixRate = mainIni.readInt("mixrate", 44100);
    char name[128];
    std::snprintf(name, sizeof name, "%s", mainIni.readString("mixer", "FSOUND_MIXER_AUTODETECT"));
    int mixer = tokenIni.readHex(name, -1);
    int driver = mainIni.readInt("driver", 0);
    std::snprintf(name, sizeof name, "%s", mainIni.readString("output", "FSOUND_OUTPUT_DSOUND"));
    int output = tokenIni.readHex(name, -1);
    startSound(output, driver, mixer, mixRate, channels);

    g_application = hooks.createApplication ? hooks.createApplication() : nullptr;
    if (!g_application || !g_application->init()) {
        g_window->destroy();
        p.messageBox("Error while loading", "ERROR", MessageIcon::Exclamation, MessageButtons::Ok);
        return 0;
    }

    bool stop = false;
    while (!stop) {
        PlatformEvent event;
        if (p.pollEvent(event)) {
            if (event.type == PlatformEvent::Type::Quit) break;
            g_window->handleEvent(event);
            continue;
        }
        if (!g_application->render()) stop = true;
        g_window->swapBuffers();
    }
    return 0;
}

void exitHandler() {
    FSOUND_Close();
    if (g_application) {
        delete g_application;
        g_application = nullptr;
    }
    if (g_window) {
        g_window->destroy();
        delete g_window;
        g_window = nullptr;
    }
    if (g_keyboard) {
        delete g_keyboard;
        g_keyboard = nullptr;
    }
}

}  // namespace nv
