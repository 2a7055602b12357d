#pragma once
// A GL context for a loading thread, sharing the window context's objects
// (textures), so that an upload made there goes on beside the window's
// thread. It is made with GLX on SDL's own display connection, for the
// window's visual, with the window as its drawable;
// only where Xlib was told of threads before SDL opened that connection
// (GlWarmup does it) and SDL draws with GLX on X11.
//
// capture() runs on the window's thread once SDL has made the window's
// context, forget() there before the window or that context goes; begin()
// and end() run on the loading thread, in between.
#include <condition_variable>
#include <mutex>

struct SDL_Window;
struct _XDisplay;

namespace nv {

class LoaderContext {
public:
    LoaderContext() = default;
    LoaderContext(const LoaderContext&) = delete;
    LoaderContext& operator=(const LoaderContext&) = delete;

    // Notes what begin needs; false (nothing noted) where it cannot work.
    bool capture(SDL_Window* window, void* sdlContext);
    // Waits for a context begun to end, then forgets what capture noted.
    void forget();

    // Makes a context and makes it current on the calling thread; false
    // when none could be made (nothing is current then).
    bool begin();
    // Lets go of the context on the calling thread and destroys it.
    void end();

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long visual_ = 0;
    void* share_ = nullptr;    // the window's GLXContext
    void* context_ = nullptr;  // the loading thread's, between begin and end
};

}  // namespace nv
