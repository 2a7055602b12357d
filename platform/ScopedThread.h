#pragma once
// A helper thread that is always joined and whose failure reaches its owner.
//
// start runs a function on a new thread; false when no thread can be made,
// and the caller then does the work itself. An exception leaving the
// function (a bad_alloc) is caught on the helper and kept: failed() tells
// at once, for loops that wait on the helper's work, and join() waits and
// throws it again on the joining thread, where the program's own handling
// of unforeseen failures sees it. The destructor first calls the stop
// function given to start, then joins, and drops a kept exception: it may
// run while another one unwinds. A std::thread left joinable would end the
// program instead.
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace nv {

class ScopedThread {
public:
    ScopedThread() = default;
    ~ScopedThread() { joinQuietly(); }
    ScopedThread(const ScopedThread&) = delete;
    ScopedThread& operator=(const ScopedThread&) = delete;

    // One thread per object: false, with nothing started, when one runs already.
    template <class Body>
    bool start(Body body, std::function<void()> stop = nullptr) {
        if (thread_.joinable()) return false;
        failed_.store(false, std::memory_order_relaxed);
        error_ = nullptr;
        stop_ = std::move(stop);
        try {
            thread_ = std::thread([this, body = std::move(body)]() mutable {
                try {
                    body();
                } catch (...) {
                    error_ = std::current_exception();
                    failed_.store(true, std::memory_order_release);
                }
            });
        } catch (const std::system_error&) {
            stop_ = nullptr;
            return false;
        }
        return true;
    }

    bool running() const { return thread_.joinable(); }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    std::thread& thread() { return thread_; }

    // Waits for the helper; throws what it threw, once.
    void join() {
        if (thread_.joinable()) thread_.join();
        stop_ = nullptr;
        if (error_) {
            std::exception_ptr e = std::move(error_);
            error_ = nullptr;
            std::rethrow_exception(e);
        }
    }

    // Stops (with the stop function) and waits; a kept exception is dropped.
    void joinQuietly() noexcept {
        if (thread_.joinable()) {
            if (stop_) stop_();
            thread_.join();
        }
        stop_ = nullptr;
        error_ = nullptr;
    }

private:
    std::thread thread_;
    std::function<void()> stop_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

// Joins every one of them, then throws the first kept exception.
template <std::size_t N>
void joinAll(ScopedThread (&threads)[N]) {
    std::exception_ptr first;
    for (ScopedThread& t : threads) {
        try {
            t.join();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace nv
