#include "platform/sdl/GlWarmup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nv {
namespace {

// Sets (or, for nullptr, unsets) a variable for one test and puts it back.
class Env {
public:
    Env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Env() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST(GlWarmup, AppliesOnlyWhereSdlLoadsItsGlLibraryForX11) {
    struct Case {
        const char* display;
        const char* videoDriver;
        const char* glDriver;
        bool applies;
    } cases[] = {
        {":0", nullptr, nullptr, true},     {":0", "", nullptr, true},
        {":0", "x11", nullptr, true},       {nullptr, nullptr, nullptr, false},
        {"", "x11", nullptr, false},        {":0", "wayland", nullptr, false},
        {":0", "offscreen", nullptr, false}, {":0", nullptr, "/opt/gl/libGL.so.1", false},
    };
    for (const Case& c : cases) {
        Env display("DISPLAY", c.display), video("SDL_VIDEODRIVER", c.videoDriver),
            gl("SDL_VIDEO_GL_DRIVER", c.glDriver);
        EXPECT_EQ(GlWarmup::applies(), c.applies)
            << "DISPLAY=" << (c.display ? c.display : "(unset)")
            << " SDL_VIDEODRIVER=" << (c.videoDriver ? c.videoDriver : "(unset)")
            << " SDL_VIDEO_GL_DRIVER=" << (c.glDriver ? c.glDriver : "(unset)");
    }
}

// A display that is not there: the thread ends quietly and nothing is left to close.
TEST(GlWarmup, AnUnreachableDisplayLeavesNothingBehind) {
    Env display("DISPLAY", ":65000"), video("SDL_VIDEODRIVER", nullptr), gl("SDL_VIDEO_GL_DRIVER", nullptr);
    GlWarmup w;
    EXPECT_TRUE(w.start());
    EXPECT_FALSE(w.start());  // one thread at a time
    w.join();
    w.finish();
    w.finish();
}

}  // namespace
}  // namespace nv
