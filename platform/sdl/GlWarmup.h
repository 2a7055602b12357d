#pragma once
// Loads the GL driver on a thread of its own while SDL connects to the
// display. With a software renderer the driver (LLVM with it) is most of
// what the first GL window costs, and loading it is work another core can
// do meanwhile: SDL's window creation then finds it loaded.
//
// The thread opens a display connection of its own and asks GLX for a
// visual there, which makes the GL vendor library load its driver. The
// connection stays open until finish(), so the driver stays loaded until
// SDL's own context holds it. Only where SDL will use X11 with its usual
// GL library (DISPLAY set, no other video driver or GL library asked for);
// otherwise nothing starts. A failure here only means SDL loads the driver
// itself, as it would without this.
#include "platform/ScopedThread.h"

struct _XDisplay;

namespace nv {

class GlWarmup {
public:
    GlWarmup() = default;
    ~GlWarmup() { finish(); }
    GlWarmup(const GlWarmup&) = delete;
    GlWarmup& operator=(const GlWarmup&) = delete;

    // Whether SDL would load its GL library for X11 in this environment.
    static bool applies();
    // Whether a start told Xlib of threads (before any connection was opened):
    // then SDL's connection may be used from other threads too.
    static bool threadsInitialised();
    // False when nothing was started (it does not apply, or no thread).
    bool start();
    // Waits for the thread; the driver stays loaded (fork after this, never
    // while the loader may be busy on the thread).
    void join();
    // Joins, then closes the connection.
    void finish();

private:
    ScopedThread thread_;
    _XDisplay* display_ = nullptr;  // the thread's until joined
};

}  // namespace nv
