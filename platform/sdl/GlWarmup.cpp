#include "platform/sdl/GlWarmup.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace nv {

namespace {
std::atomic<bool> g_threads{false};

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}
}  // namespace

bool GlWarmup::applies() {
    if (!set("DISPLAY") || set("SDL_VIDEO_GL_DRIVER")) return false;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return !driver || !*driver || std::strcmp(driver, "x11") == 0;
}

bool GlWarmup::threadsInitialised() { return g_threads; }

bool GlWarmup::start() {
    if (thread_.running() || display_ || !applies()) return false;
    // Two threads open connections at once from here on; Xlib must know
    // before its first call.
    if (!XInitThreads()) return false;
    g_threads = true;
    return thread_.start([this] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        display_ = d;
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
        if (XVisualInfo* v = glXChooseVisual(d, DefaultScreen(d), attributes)) XFree(v);
    });
}

void GlWarmup::join() { thread_.joinQuietly(); }

void GlWarmup::finish() {
    join();
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
}

}  // namespace nv
