/*
 * Runs an import in a forked child and turns the bytes it pipes back into a record or an error
 * message. The child sets its limits, gathers the writer's output in a buffer and leaves through
 * _exit, while the parent polls the pipe against a deadline and feeds the decoder. Once decoding
 * stops, a child whose pipe has not ended cleanly is killed, and it is reaped in either case. The
 * timeout, the wait status, the read error and the decoder's verdict then pick the message, in
 * that order.
 */
#include "tools/nvscene/ImportChild.h"

#include "tools/nvscene/ModelImport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>

namespace nv {
namespace {

// The child's writes: small pieces gathered, large ones written through.
class PipeSink {
public:
    explicit PipeSink(int fd) : fd_(fd) {}
    bool put(const void* data, size_t size) {
        // What is gathered goes out first when the new piece does not fit, so bytes keep their
        // order. With 65000 gathered, 1000 more would make 66000, past 65536: the 65000 are
        // written and the 1000 start the buffer again.
        if (used_ + size > sizeof buffer_ && !flush()) return false;
        if (size >= sizeof buffer_) return writeAll(data, size);
        std::memcpy(buffer_ + used_, data, size);
        used_ += size;
        return true;
    }
    bool flush() {
        // The buffer counts as empty even after a failed write; with nothing gathered this writes
        // nothing and succeeds.
        const bool ok = writeAll(buffer_, used_);
        used_ = 0;
        return ok;
    }

private:
    bool writeAll(const void* data, size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            // A pipe may take only part of the data, so the loop goes on from where the write
            // stopped.
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }
    int fd_;
    size_t used_ = 0;
    char buffer_[64 * 1024];
};

// The child's start: limits, and default signal actions (the caller's
// handlers belong to threads the child does not have).
void prepareChild(const ImportLimits& limits) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    rlimit cpu{};
    // Limits are only lowered: an inherited hard limit at or below the asked seconds stays as it
    // is. For 10 s with no inherited limit, the soft limit is 10 and the hard one 11.
    if (::getrlimit(RLIMIT_CPU, &cpu) == 0) {
        const rlim_t soft = limits.cpuSeconds;
        if (cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max > soft) {
            cpu.rlim_cur = soft;
            // A second later the kernel ends what ignores SIGXCPU.
            if (cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max > soft + 1) cpu.rlim_max = soft + 1;
        }
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // The defaults come before the mask is cleared, so a signal let in by the unblocking cannot
    // run one of the caller's handlers.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD})
        ::sigaction(s, &dfl, nullptr);
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
}

// Exit statuses: 0 for an import that returned true or a record sent whole, 3 for a refused import
// or write, 4 for no memory, 5 for another exception.
[[noreturn]] void runChild(int fd, const std::function<bool(ImportRecordWriter&)>& import,
                           const ImportLimits& limits) {
    prepareChild(limits);
    int code = 0;
    try {
        PipeSink sink(fd);
        ImportRecordWriter writer([&sink](const void* data, size_t size) { return sink.put(data, size); });
        // The record is all the parent wants: the importer's scene goes with the process.
        writer.onComplete([&sink] { ::_exit(sink.flush() ? 0 : 3); });
        // Reached only when the import returns without completing a record. If it returns true all
        // the same, the status is 0 and the parent's decoder finds the record cut short.
        code = import(writer) && sink.flush() ? 0 : 3;
    } catch (const std::bad_alloc&) {
        code = 4;
    } catch (...) {
        code = 5;
    }
    ::_exit(code);
}

std::string signalName(int sig) {
    const char* d = ::strsignal(sig);
    return d ? std::string(d) : "signal " + std::to_string(sig);
}

}  // namespace

ImportLimits importLimits(uint64_t modelBytes, unsigned askedCpuSeconds) {
    ImportLimits l;
    // Rounded up to whole MiB: a model of 1 byte counts as 1 and gets 11 s of CPU time and 2 * 11
    // + 5 = 27 s of wall-clock time. The cap of 3600 keeps the default at 3610 s or less.
    const uint64_t mib = (modelBytes + (uint64_t(1) << 20) - 1) >> 20;
    l.cpuSeconds = askedCpuSeconds ? askedCpuSeconds : static_cast<unsigned>(10 + std::min<uint64_t>(mib, 3600));
    l.wallSeconds = 2 * l.cpuSeconds + 5;
    return l;
}

bool importInChild(const std::function<bool(ImportRecordWriter&)>& import, const ImportLimits& limits,
                   ImportRecord& record, std::string& error) {
    record = ImportRecord();
    int fds[2];
    // Close-on-exec keeps both ends out of programs that other threads start; a stray copy of the
    // write end would hold off the end of the pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot start the importer: ") + std::strerror(errno);
        return false;
    }
    // A larger pipe: fewer switches between the two while a big record streams.
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot start the importer: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        runChild(fds[1], import, limits);
    }
    ::close(fds[1]);
    // The parent's own write end had to be closed first: while it is open, a read never sees the
    // end.
    const int fd = fds[0];

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.wallSeconds);
    bool timedOut = false;
    int readErrno = 0;
    // Returns 0 for the pipe's end, a timeout and an error alike; timedOut and readErrno tell them
    // apart, and once set they make later calls return 0 at once.
    const ReadSome read = [&](void* buffer, size_t size) -> size_t {
        while (!timedOut && !readErrno) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (ready < 0 && errno != EINTR) readErrno = errno;
            // Neither a poll that ran out nor an interrupted one decides anything: the loop works
            // out the time left again.
            if (ready <= 0) continue;
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0) return size_t(n);
            if (errno != EINTR && errno != EAGAIN) readErrno = errno;
        }
        return 0;
    };
    std::string why;
    const bool decoded = decodeImportRecord(read, kImportBound, record, why);
    bool ended = false;
    if (decoded) {
        // Asking for one more byte waits for the child to close its end, which shows that it is
        // done and that nothing follows the record.
        char extra;
        const size_t more = read(&extra, 1);
        ended = more == 0 && !timedOut && !readErrno;
        if (more) why = "bytes after the record";
    }
    // Whatever is still running when nothing more is wanted of it ends now.
    const bool killed = !ended && ::kill(pid, SIGKILL) == 0;
    ::close(fd);
    int status = 0;
    rusage use{};
    pid_t waited;
    do {
        waited = ::wait4(pid, &status, 0, &use);
    } while (waited < 0 && errno == EINTR);

    const double cpu = double(use.ru_utime.tv_sec) + double(use.ru_stime.tv_sec) +
                       1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
    // The timeout is asked first because the parent's own SIGKILL follows it. The wait status
    // comes before the decoder's reason, since a crash also cuts the record short and says more
    // about the cause.
    if (timedOut) {
        error = "the importer did not finish within " + std::to_string(limits.wallSeconds) + " s";
    } else if (waited == pid && WIFSIGNALED(status) && !(killed && WTERMSIG(status) == SIGKILL)) {
        const int sig = WTERMSIG(status);
        // A SIGKILL that the parent did not send counts as the hard CPU limit only if the child
        // had used up its seconds.
        if (sig == SIGXCPU || (sig == SIGKILL && cpu >= double(limits.cpuSeconds)))
            error = "the importer did not finish within " + std::to_string(limits.cpuSeconds) + " s";
        else
            error = "the importer crashed on this model (" + signalName(sig) + ")";
    } else if (waited == pid && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        error = "the importer failed on this model (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    } else if (readErrno) {
        error = std::string("cannot read the importer's result: ") + std::strerror(readErrno);
    } else if (!decoded || !ended) {
        error = "the importer's result is broken: " + why;
    } else {
        return true;
    }
    // A failed decode may have filled part of the record, so the caller gets an empty one.
    record = ImportRecord();
    return false;
}

}  // namespace nv
