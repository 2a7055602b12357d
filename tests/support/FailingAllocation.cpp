#include "tests/support/FailingAllocation.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace nvtest {
namespace {

std::atomic<int> g_armed{0};  // 0, or 1 + FailWhere
std::atomic<int> g_failed{0};
std::thread::id g_armer;

// Threads of this process, from /proc without allocating (0 when unknown).
int threadCount() {
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command may hold spaces: the fields after it start at the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    // num_threads is field 20; field 3 comes right after the ')'.
    for (int field = 2; field < 20 && p; ++field) p = std::strchr(p + 1, ' ');
    return p ? std::atoi(p + 1) : 0;
}

bool shouldFail() {
    const int armed = g_armed.load(std::memory_order_acquire);
    if (armed == 0) return false;
    const bool here = std::this_thread::get_id() == g_armer;
    const auto where = static_cast<FailWhere>(armed - 1);
    const bool match = where == FailWhere::OtherThreads ? !here : here && threadCount() > 1;
    if (!match) return false;
    int expected = armed;
    if (!g_armed.compare_exchange_strong(expected, 0)) return false;  // another thread won
    g_failed.fetch_add(1);
    return true;
}

void* allocate(std::size_t n) {
    if (shouldFail()) throw std::bad_alloc();
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void failNextAllocation(FailWhere where) {
    g_armer = std::this_thread::get_id();
    g_armed.store(1 + static_cast<int>(where), std::memory_order_release);
}

void stopFailingAllocations() { g_armed.store(0, std::memory_order_release); }

int failedAllocations() { return g_failed.load(); }

}  // namespace nvtest

#if !defined(NV_TEST_TSAN)
void* operator new(std::size_t n) { return nvtest::allocate(n); }
void* operator new[](std::size_t n) { return nvtest::allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too (std::stable_sort's buffer takes one), so that every
// block is freed by the allocator that made it.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return nvtest::shouldFail() ? nullptr : std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return nvtest::shouldFail() ? nullptr : std::malloc(n ? n : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
