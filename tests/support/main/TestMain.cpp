// The main of the folder test binaries: GoogleTest's, with a listener that
// gives every test the state a fresh process has.
#include "core/GlExt.h"
#include "tests/support/EachTest.h"
#include "tests/support/GlRecorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
    // What the code under test keeps between runs goes to a folder of this
    // run's, never into the user's cache.
    std::string cache = (std::filesystem::temp_directory_path() / "nvtest-cache-XXXXXX").string();
    const bool own = ::mkdtemp(&cache[0]) != nullptr;
    if (own) ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    if (own) std::filesystem::remove_all(cache, ignored);
    return status;
}
