#include "platform/sdl/EndWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace nv {
namespace {

// Between start() and the reading thread the process may get a signal: it
// waits, blocked, and is the quit request once the thread runs; a second
// startReading changes nothing. (Stopped at once: a signal left standing
// ends the run after EndWatch::kDeadlineMs.)
TEST(EndWatch, ASignalBeforeTheReadingThreadIsTakenOnceItRuns) {
    EndWatch watch;
    ASSERT_TRUE(watch.start());
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_EQ(watch.quitSignal(), 0);
    ASSERT_TRUE(watch.startReading());
    ASSERT_TRUE(watch.startReading());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (watch.quitSignal() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    const int signal = watch.quitSignal();
    const bool taken = watch.takeQuitRequest();
    watch.stop();
    EXPECT_EQ(signal, SIGTERM);
    EXPECT_TRUE(taken);
    EXPECT_FALSE(watch.takeQuitRequest());
}

}  // namespace
}  // namespace nv
