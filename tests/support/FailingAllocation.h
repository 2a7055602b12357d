#pragma once
// Allocations that fail on purpose, for the tests of what a bad_alloc does
// (on a helper thread, or on the caller while its helpers run). A binary
// that calls these gets a replacement of the global operator new that
// forwards to malloc until armed; once armed, the first allocation that
// matches throws std::bad_alloc and disarms it.
namespace nvtest {

enum class FailWhere {
    OtherThreads,              // any thread but the one that armed it
    ThisThreadWhileOthersRun,  // the arming thread, once the process has another thread
};

void failNextAllocation(FailWhere where);
void stopFailingAllocations();
// How many allocations have thrown since the program started.
int failedAllocations();

}  // namespace nvtest
