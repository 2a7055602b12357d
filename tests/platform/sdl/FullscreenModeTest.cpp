#include "platform/sdl/SdlPlatform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nv {
namespace {

// SDL's dummy video driver offers one display mode, 1024 x 768, as Xvfb
// offers its screen size. Full screen takes only a mode of the size asked:
// the closest one of another size is a refusal, so the user is asked.
TEST(SdlFullscreenMode, OnlyAModeOfTheAskedSizeIsTaken) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SdlPlatform p;
    ASSERT_TRUE(p.registerWindowClass());
    struct Case {
        int width, height, bits;
        bool taken;
    } cases[] = {
        {1024, 768, 32, true}, {1024, 768, 16, true},  {800, 600, 32, false},
        {640, 480, 16, false}, {1024, 600, 32, false}, {1280, 1024, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                     std::to_string(c.bits));
        EXPECT_EQ(p.setFullscreenMode(c.width, c.height, c.bits), c.taken);
        p.restoreDisplayMode();
    }
    p.shutdown();
    unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace nv
