#pragma once
// What ends a run from outside: SIGINT and SIGTERM, and the loss of the X
// server.
//
// start() blocks both signals in the calling thread, so every thread started
// after it (SDL's, the driver's, the program's own) inherits the block;
// startReading() starts the thread of its own that reads them. Until then a
// signal waits, blocked: the process can stay single-threaded while it
// connects to the display (Xlib reads its input-method tables through stdio,
// whose locking costs about twice as much once a second thread exists).
// A signal becomes a quit request that
// the event loop takes (quitRequested). A message box cannot take it: SDL
// draws it in a helper process and waits for that, so while a box is shown
// the helper is ended and the box returns. Whatever the program is doing, a
// run still there shortly after the signal (kDeadlineMs) is ended with exit
// code 128 + the signal's number.
//
// The display's socket is watched as well: when the server hangs up, and
// when Xlib reports its connection broken (its I/O error handler), the run
// ends at once with exit code 1 and one line through the end log; nothing
// touches the dead connection again, so nothing spins on it. Box helpers
// never outlive the run.
#include <SDL.h>
#include <signal.h>

#include <atomic>
#include <cstdint>

namespace nv {

class EndWatch {
public:
    static constexpr int kDeadlineMs = 800;
    using EndLog = void (*)(const char* line);

    // One watch per process: false (nothing changed) when it cannot start or
    // another one runs.
    bool start();
    // The reading thread, once (later calls do nothing); false, the watch
    // undone and the signals unblocked again, when it cannot start.
    bool startReading();
    // Where the line that says why a run was ended goes (null: nowhere).
    void setEndLog(EndLog endLog) { endLog_.store(endLog); }
    void stop();
    // The display connection to watch (its socket), or -1 for none.
    void watchDisplay(int fd);
    // The X display of the window, when it has one, with Xlib's I/O error
    // handler; the first watch of the process takes them.
    void watchWindowDisplay(SDL_Window* window);

    // The signal a quit was asked with (0: none yet).
    int quitSignal() const { return signal_.load(std::memory_order_acquire); }
    // True once after a signal: the loop's quit request.
    bool takeQuitRequest();

    // Around a message box: a signal meanwhile ends the box's helper.
    void boxShown(bool shown);

    // Ends the run for a lost display: the end log's line, helpers ended, _exit(1).
    [[noreturn]] void displayLost();

    // Ends every child process at once (the box helpers: the program has no other).
    static void endHelpers();

private:
    void run();
    void undo();  // start() taken back

    int signalFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<int> displayFd_{-1};
    std::atomic<int> signal_{0};
    std::atomic<bool> quitTaken_{false};
    std::atomic<int> boxes_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ending_{false};
    std::atomic<EndLog> endLog_{nullptr};
    struct Thread;
    Thread* thread_ = nullptr;
    bool started_ = false;
    sigset_t unblocked_{};  // the calling thread's mask before start()
};

}  // namespace nv
