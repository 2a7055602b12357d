#pragma once
// The SDL2 implementation of the platform interface. Each Win32 step of the
// window creation maps to the SDL2 step that does the same job; a step with
// no SDL counterpart (drawing surface, set pixel format) never fails.
//
// The GL context outlives a window-mode switch: deleting the context and
// destroying the window while the window is rebuilt only park them (hidden),
// and the next creation takes both back with the new mode, so textures and
// vertex programs survive. shutdown() really frees them.
//
// The engine reads key flags once a frame, so a key pressed and released
// between two frames would never be seen: its release is held back until
// the next swapBuffers, and that frame sees the key down.
//
// SIGINT, SIGTERM and a lost X server end the run through EndWatch (see
// platform/sdl/EndWatch.h): a signal is a quit request, taken by pollEvent,
// and ends a message box that is shown; setEndLog names where the line goes
// when the run has to be ended without the program's own shutdown.
#include "platform/Platform.h"
#include "platform/sdl/EndWatch.h"
#include "platform/sdl/GlWarmup.h"
#include "platform/sdl/LoaderContext.h"

#include <SDL.h>

#include <vector>

namespace nv {

// SDL key event to virtual-key code (platform/VirtualKeys.h); 0 when not mapped.
int translateKey(SDL_Scancode scancode, SDL_Keycode keycode);
// Whether a translated key goes out as a system key: F10, Alt itself, or any
// key with Alt held; but Control and Alt held together are AltGr on the
// keyboards the console's Control column is made for, so they type.
bool isSystemKey(int code, Uint16 modifiers);

class SdlPlatform : public Platform {
public:
    // loadGlAhead: a program that will make a window starts loading the GL
    // driver here (GlWarmup), before SDL's own start-up, which then runs
    // beside it. The sooner it starts, the less of it SDL's window creation
    // waits for.
    explicit SdlPlatform(bool loadGlAhead = false);
    ~SdlPlatform() override;
    void shutdown();
    void setEndLog(EndWatch::EndLog log) { endWatch_.setEndLog(log); }
    // For a program that draws without showing anything (a render to a
    // file): called before the first window, it asks SDL for its offscreen
    // video driver (no display needed) and keeps windows hidden; the debug
    // output channel stays quiet.
    void setHeadless(bool headless);
    // Connects to the display ahead of the window (registerWindowClass does
    // it otherwise). Called before the process starts a thread of its own,
    // SDL's display set-up runs without stdio's locking (Xlib reads its
    // input-method tables a character at a time), which costs it a few
    // milliseconds once a second thread exists. Except one: unless headless,
    // the GL driver is loaded meanwhile on a thread (GlWarmup, started here
    // unless the constructor started it), which saves far more than that.
    // Starts the signal watch's thread after it. False when the display is
    // not there (the window's creation then tries again and reports it).
    bool openDisplay();

    bool registerWindowClass() override;
    bool unregisterWindowClass() override;
    bool setFullscreenMode(int width, int height, int bits) override;
    void restoreDisplayMode() override;
    bool createWindow(const char* title, int width, int height, bool borderless,
                      const PixelFormat& format) override;
    bool getDrawingSurface() override { return true; }
    bool choosePixelFormat(const PixelFormat& format) override;
    bool setPixelFormat() override { return true; }
    bool createContext() override;
    bool makeCurrent() override;
    void showWindow() override;
    bool releaseCurrent() override;
    bool deleteContext() override;
    bool releaseSurface() override { return true; }
    bool destroyWindow() override;
    void swapBuffers() override;
    bool beginLoaderContext() override;
    void endLoaderContext() override;

    void showCursor(bool visible) override;
    void setCursorPos(int x, int y) override;
    void getCursorPos(int& x, int& y) override;

    MessageAnswer messageBox(const char* text, const char* caption, MessageIcon icon,
                             MessageButtons buttons) override;
    bool pollEvent(PlatformEvent& event) override;
    void postQuit(int exitCode) override;

    UtcTime utcNow() override;
    int64_t secondsSinceEpoch() override;
    int64_t counter() override;
    int64_t counterFrequency() override;

    void debugOutput(const char* text) override;
    std::string currentDirectory() override;
    // Beside the executable: ../share/nivora2 when installed, else its own folder.
    std::string dataDirectory() override;
    void* getProcAddress(const char* name) override;
    bool loadBmp(const char* path, int& width, int& height, std::vector<uint8_t>& rgb) override;

private:
    // The next SDL event as a platform event (Other when it means nothing here).
    bool nextEvent(PlatformEvent& event);

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    SDL_GLContext parked_ = nullptr;
    SDL_Window* parkedWindow_ = nullptr;
    bool connectVideo();

    bool videoUp_ = false;
    bool videoRefused_ = false;  // every try of the last connection failed
    bool headless_ = false;
    bool fullscreen_ = false;
    bool attributesOk_ = true;
    SDL_DisplayMode mode_{};
    Uint32 quitEvent_ = 0;
    // Keys that went down since the last swap, and releases held for the next frame.
    bool downSinceSwap_[256] = {};
    std::vector<PlatformEvent> heldReleases_;
    std::vector<PlatformEvent> dueReleases_;
    EndWatch endWatch_;
    // Joined once the context is made and before a box (SDL forks for it).
    GlWarmup glWarmup_;
    LoaderContext loader_;  // for the first context made
};

}  // namespace nv
