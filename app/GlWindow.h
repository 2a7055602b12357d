#pragma once
// The program's single window and its OpenGL context, and the key states.
//
// GlWindow creates the window windowed or full screen with the requested
// colour, depth and stencil bits, starts the log, presents and counts frames,
// tears everything down with a report in the log, and turns window events
// into the quit request, the active flag and the key flags.
#include "platform/Platform.h"

#include <cstdint>

namespace nv {

// 256 key-down flags indexed by virtual-key code (platform/VirtualKeys.h).
class Keyboard {
public:
    Keyboard();
    virtual ~Keyboard();
    bool keys[256];
};

class GlWindow {
public:
    GlWindow();
    virtual ~GlWindow();

    bool create(const char* title, int width, int height, int colourBits, int stencilBits, int depthBits,
                bool windowed);
    void destroy();
    void swapBuffers();
    // False when the new window could not be made: it has said why in its
    // boxes, and there is no window or context any more.
    bool recreate(bool windowed);
    void resetStartTime();
    // The event handler: what the window does with one platform event.
    void handleEvent(const PlatformEvent& event);

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    bool isActive() const { return active; }

private:
    char title[256];
    int32_t width = 0;
    int32_t height = 0;
    int32_t frames = 0;
    int32_t colourBits = 0;
    int32_t stencilBits = 0;
    int32_t depthBits = 0;
    bool active = false;
    int32_t windowed = 0;
    int64_t startTime = 0;

    // Platform handles held, one set for the process.
    bool classRegistered_ = false;
    bool windowHeld_ = false;
    bool surfaceHeld_ = false;
    bool contextHeld_ = false;
};

// Process-wide objects, created before the entry point runs; the exit
// handler destroys them (and sets these to null).
extern GlWindow* g_window;
extern Keyboard* g_keyboard;

}  // namespace nv
