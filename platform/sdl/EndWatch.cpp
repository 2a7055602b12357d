#include "platform/sdl/EndWatch.h"

#include "platform/ScopedThread.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nv {

struct EndWatch::Thread {
    ScopedThread thread;
};

namespace {

void wake(int fd) {
    const uint64_t one = 1;
    if (fd >= 0) (void)::write(fd, &one, sizeof one);
}

void drain(int fd) {
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
    }
}

// The running watch, for Xlib's handler (a plain function).
std::atomic<EndWatch*> g_watch{nullptr};

// Must not return: Xlib's default handler exits through the exit handlers,
// which would use the dead connection again.
int onDisplayLost(Display*) {
    if (EndWatch* w = g_watch.load()) w->displayLost();
    ::_exit(1);
}

}  // namespace

void EndWatch::watchWindowDisplay(SDL_Window* window) {
    if (g_watch.load() != this || !window) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XSetIOErrorHandler(onDisplayLost);
    watchDisplay(ConnectionNumber(info.info.x11.display));
}

bool EndWatch::start() {
    EndWatch* none = nullptr;
    if (started_ || !g_watch.compare_exchange_strong(none, this)) return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set, &unblocked_) != 0) {
        g_watch.store(nullptr);
        return false;
    }
    signalFd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    started_ = true;
    if (signalFd_ < 0 || wakeFd_ < 0) {
        undo();
        return false;
    }
    return true;
}

bool EndWatch::startReading() {
    if (!started_) return false;
    if (thread_) return true;
    thread_ = new Thread;
    if (!thread_->thread.start([this] { run(); }, [this] {
            stopping_.store(true);
            wake(wakeFd_);
        })) {
        delete thread_;
        thread_ = nullptr;
        undo();
        return false;
    }
    return true;
}

void EndWatch::undo() {
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    signalFd_ = wakeFd_ = -1;
    pthread_sigmask(SIG_SETMASK, &unblocked_, nullptr);
    started_ = false;
    g_watch.store(nullptr);
}

void EndWatch::stop() {
    if (!started_) return;
    delete thread_;  // stops and joins
    thread_ = nullptr;
    ::close(signalFd_);
    ::close(wakeFd_);
    signalFd_ = wakeFd_ = -1;
    displayFd_.store(-1);
    started_ = false;
    g_watch.store(nullptr);
}

void EndWatch::watchDisplay(int fd) {
    displayFd_.store(fd);
    wake(wakeFd_);
}

bool EndWatch::takeQuitRequest() {
    if (quitSignal() == 0) return false;
    return !quitTaken_.exchange(true);
}

void EndWatch::boxShown(bool shown) {
    const int now = boxes_.fetch_add(shown ? 1 : -1) + (shown ? 1 : -1);
    // A signal that came while nothing could take it: the new box goes at once.
    if (shown && now > 0 && quitSignal() != 0) wake(wakeFd_);
}

void EndWatch::endHelpers() {
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE* f = std::fopen(path, "re");
        if (!f) continue;
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        // "pid (command) state ppid ...": the command may hold anything but the last ')'.
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        long parent = 0;
        if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            ::kill(static_cast<pid_t>(std::atol(e->d_name)), SIGKILL);
    }
    ::closedir(proc);
}

void EndWatch::displayLost() {
    const EndLog log = endLog_.load();
    if (!ending_.exchange(true) && log) log("the display connection was lost: the run ends");
    endHelpers();
    std::fflush(stderr);
    ::_exit(1);
}

void EndWatch::run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline{};
    bool counting = false;
    while (!stopping_.load()) {
        pollfd fds[3] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {displayFd_.load(), 0, 0}};
        int timeout = -1;
        if (counting) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        const int n = ::poll(fds, fds[2].fd >= 0 ? 3 : 2, timeout);
        if (stopping_.load()) break;
        if (n < 0) continue;
        if (fds[1].revents & POLLIN) drain(wakeFd_);
        if (fds[2].fd >= 0 && (fds[2].revents & POLLNVAL)) displayFd_.store(-1);  // closed by its owner
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLHUP | POLLERR))) displayLost();
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                int none = 0;
                signal_.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
            }
            if (!counting) {
                counting = true;
                deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
            }
        }
        if (quitSignal() != 0 && boxes_.load() > 0) endHelpers();
        if (counting && Clock::now() >= deadline) {
            // Still here: whatever holds the run up, it ends now.
            const EndLog log = endLog_.load();
            if (!ending_.exchange(true) && log) log("ended by a signal before the run could stop");
            endHelpers();
            std::fflush(stderr);
            ::_exit(128 + quitSignal());
        }
    }
}

}  // namespace nv
