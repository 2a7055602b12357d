#include "platform/sdl/LoaderContext.h"

#include "platform/sdl/GlWarmup.h"

#include <GL/glx.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>

namespace nv {

bool LoaderContext::capture(SDL_Window* window, void* sdlContext) {
    std::lock_guard<std::mutex> lock(mutex_);
    display_ = nullptr;
    if (!window || !sdlContext || !GlWarmup::threadsInitialised()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return false;
    // The window's visual, which SDL chose for its context.
    Display* d = info.info.x11.display;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, info.info.x11.window, &a) || !a.visual) return false;
    display_ = d;
    window_ = info.info.x11.window;
    visual_ = XVisualIDFromVisual(a.visual);
    share_ = sdlContext;  // SDL's GL context on X11 is the GLX context itself
    return true;
}

void LoaderContext::forget() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The window and its context are about to go: not while another thread
    // draws on them.
    ended_.wait(lock, [this] { return context_ == nullptr; });
    display_ = nullptr;
    share_ = nullptr;
}

bool LoaderContext::begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!display_ || context_) return false;
    XVisualInfo want{};
    want.visualid = visual_;
    int n = 0;
    XVisualInfo* visual = XGetVisualInfo(display_, VisualIDMask, &want, &n);
    if (!visual) return false;
    GLXContext c = n > 0 ? glXCreateContext(display_, visual, static_cast<GLXContext>(share_), True) : nullptr;
    XFree(visual);
    if (!c) return false;
    if (!glXMakeCurrent(display_, window_, c)) {
        glXDestroyContext(display_, c);
        return false;
    }
    context_ = c;
    return true;
}

void LoaderContext::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!context_) return;
    glXMakeCurrent(display_, None, nullptr);
    glXDestroyContext(display_, static_cast<GLXContext>(context_));
    context_ = nullptr;
    ended_.notify_all();
}

}  // namespace nv
