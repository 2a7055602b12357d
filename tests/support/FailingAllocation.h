#pragma once
// Allocations that fail on purpose, for the tests of what a bad_alloc does
// (on a helper thread, or on the caller while its helpers run). A binary
// that calls these gets a replacement of the global operator new that
// forwards to malloc until armed; once armed, the first allocation that
// matches throws std::bad_alloc and disarms it.
#if defined(__SANITIZE_THREAD__)
#define NV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NV_TEST_TSAN 1
#endif
#endif

namespace nvtest {

// ThreadSanitizer brings its own operator new, which cannot be replaced
// there: the tests that need failures skip themselves under it.
#if defined(NV_TEST_TSAN)
constexpr bool kCanFailAllocations = false;
#else
constexpr bool kCanFailAllocations = true;
#endif

enum class FailWhere {
    OtherThreads,              // any thread but the one that armed it
    ThisThreadWhileOthersRun,  // the arming thread, once the process has another thread
};

void failNextAllocation(FailWhere where);
void stopFailingAllocations();
// How many allocations have thrown since the program started.
int failedAllocations();

}  // namespace nvtest
