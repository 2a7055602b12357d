#pragma once
// Process-wide state put back before every test, so that a test binary run
// whole (in any order) behaves as each test run alone. The test main
// (TestMain.cpp) resets the recording GL and the extension entry points
// before each test, then runs every reset registered here.
namespace nvtest {

using Reset = void (*)();

// Registers reset for every later test; meant for namespace-scope objects.
struct EachTestReset {
    explicit EachTestReset(Reset reset);
};

void runEachTestResets();

}  // namespace nvtest
