// The main of the folder test binaries: GoogleTest's, with a listener that
// gives every test the state a fresh process has.
#include "core/GlExt.h"
#include "tests/support/EachTest.h"
#include "tests/support/GlRecorder.h"

#include <gtest/gtest.h>

namespace {
class FreshState : public ::testing::EmptyTestEventListener {
    // Before the fixture is made, so its constructor and SetUp see it too.
    void OnTestStart(const ::testing::TestInfo&) override {
        glrec::reset();
        nv::clearExtensionFunctions();
        nvtest::runEachTestResets();
    }
};
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState);
    return RUN_ALL_TESTS();
}
