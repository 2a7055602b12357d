#include "app/Startup.h"

#include "app/GlWindow.h"
#include "tests/support/CleanWindow.h"
#include "tests/support/FsoundDouble.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nv {
namespace {

struct FakeApp : Application {
    bool initResult = true;
    int frames = 0;
    std::function<bool(FakeApp&)> onRender;
    std::function<void()> onDestroy;
    bool init() override { return initResult; }
    bool render() override {
        ++frames;
        return onRender ? onRender(*this) : true;
    }
    ~FakeApp() override {
        if (onDestroy) onDestroy();
    }
};

struct StartupFixture : ::testing::Test {
    TempDir dir;
    PlatformDouble platform;
    FakeApp* app = nullptr;
    StartupHooks hooks;
    std::vector<std::string> calls;

    void SetUp() override {
        platform.install();
        fsoundScript() = FsoundScript();
        delete g_window;
        delete g_keyboard;
        g_window = new GlWindow();
        g_keyboard = new Keyboard();
        app = new FakeApp();
        hooks.setupProjection = [this](int w, int h, float n, float f) {
            calls.push_back("projection " + std::to_string(w) + "x" + std::to_string(h) + " " +
                            std::to_string(n) + " " + std::to_string(f));
        };
        hooks.setupGlState = [this] {
            calls.push_back("glstate");
            return true;
        };
        hooks.createApplication = [this]() -> Application* { return app; };
    }
    void TearDown() override { exitHandler(); }
};

TEST_F(StartupFixture, DefaultsWithoutIniFolderAndLoopEndsOnClose) {
    app->onRender = [this](FakeApp& a) {
        if (a.frames == 1) {
            PlatformEvent key;
            key.type = PlatformEvent::Type::KeyDown;
            key.code = 'A';
            platform.events.push_back(key);
        }
        if (a.frames == 2) {
            EXPECT_TRUE(g_keyboard->keys[int{'A'}]);  // handled before this frame
            PlatformEvent close;
            close.type = PlatformEvent::Type::Close;
            platform.events.push_back(close);
        }
        return true;
    };
    EXPECT_EQ(runProgram(hooks), 0);
    EXPECT_EQ(app->frames, 2);  // no frame after the quit request
    EXPECT_EQ(platform.swaps, 2);
    EXPECT_EQ(platform.windowWidth, 800);
    EXPECT_EQ(platform.windowHeight, 600);
    EXPECT_EQ(calls, (std::vector<std::string>{"projection 800x600 0.100000 1000.000000", "glstate"}));
    // default output name is not in the (missing) token file: -1
    EXPECT_EQ(fsoundScript().calls[1], "SetOutput(-1)");
    std::string log = dir.read("nivora2.log");
    EXPECT_NE(log.find("in 800x600@16 with a 0 bit(s) stencil buffer and a 16 bits z-buffer"),
              std::string::npos);
}

// The early hook runs once, before any window step, the log and the other hooks.
TEST_F(StartupFixture, BeforeWindowRunsFirst) {
    struct Seen {
        size_t steps;
        std::string log;
        size_t calls;
    };
    std::vector<Seen> seen;
    hooks.beforeWindow = [&] {
        seen.push_back({platform.steps.size(), dir.read("nivora2.log"), calls.size()});
    };
    app->onRender = [](FakeApp&) { return false; };
    EXPECT_EQ(runProgram(hooks), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].steps, 0u);
    EXPECT_EQ(seen[0].log, "");
    EXPECT_EQ(seen[0].calls, 0u);
}

TEST_F(StartupFixture, BeforeWindowRunsWhenTheWindowFails) {
    int runs = 0;
    hooks.beforeWindow = [&] {
        EXPECT_TRUE(platform.steps.empty());
        ++runs;
    };
    platform.failing.insert("createWindow");
    EXPECT_EQ(runProgram(hooks), 1);
    EXPECT_EQ(runs, 1);
    delete app;  // never handed over
    app = nullptr;
}

TEST_F(StartupFixture, ReadsConfigurationAndTokens) {
    dir.write(
        "ini/nivora2.ini",
        "[3D engine]\nwindow_width=640\nwindow_height=480\nbpp=32\nstencilbpp=8\nzbuffer=24\nfullscreen=True\n"
        "[Sound]\noutput=FSOUND_OUTPUT_NOSOUND\ndriver=0\nmixrate=22050\nmaxchannels=16\n");
    dir.write("ini/tokens.ini", "[FMOD]\nFSOUND_OUTPUT_NOSOUND=0\n");
    app->onRender = [](FakeApp&) { return false; };  // as Escape does
    EXPECT_EQ(runProgram(hooks), 0);
    EXPECT_EQ(app->frames, 1);
    EXPECT_EQ(platform.swaps, 1);  // the last frame is still swapped
    EXPECT_TRUE(platform.borderless);
    EXPECT_EQ(fsoundScript().calls[1], "SetOutput(0)");
    EXPECT_EQ(fsoundScript().calls.back(), "Init(22050, 16, 0)");
}

TEST_F(StartupFixture, FailedSoundDrawsNoFrame) {
    fsoundScript().initOk = false;
    EXPECT_EQ(runProgram(hooks), 0);
    EXPECT_EQ(app->frames, 0);
}

TEST_F(StartupFixture, FailedInitShowsErrorAfterTheWindowIsGone) {
    app->initResult = false;
    EXPECT_EQ(runProgram(hooks), 0);
    EXPECT_EQ(app->frames, 0);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, "Error while loading");
    EXPECT_EQ(platform.boxes[0].caption, "ERROR");
    EXPECT_EQ(platform.boxes[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(platform.steps.back(), "unregisterWindowClass");  // destroyed before the box
    EXPECT_NE(dir.read("nivora2.log").find("- shutting down at"), std::string::npos);
}

TEST_F(StartupFixture, WindowFailureExitsWithOne) {
    platform.failing = {"createContext"};
    EXPECT_EQ(runProgram(hooks), 1);
    EXPECT_TRUE(calls.empty());
    delete app;  // never handed over
    app = nullptr;
}

TEST_F(StartupFixture, ExitHandlerOrder) {
    app->onRender = [](FakeApp&) { return false; };
    EXPECT_EQ(runProgram(hooks), 0);
    app->onDestroy = [this] {
        EXPECT_EQ(fsoundScript().calls.back(), "Close");  // sound closed first
        EXPECT_NE(g_window, nullptr);
        EXPECT_EQ(dir.read("nivora2.log").find("- shutting down at"),
                  std::string::npos);  // window still there
        calls.push_back("app destroyed");
    };
    exitHandler();
    EXPECT_EQ(calls.back(), "app destroyed");
    EXPECT_EQ(g_window, nullptr);
    EXPECT_EQ(g_keyboard, nullptr);
    EXPECT_NE(dir.read("nivora2.log").find("- shutting down at"), std::string::npos);
}

}  // namespace
}  // namespace nv
