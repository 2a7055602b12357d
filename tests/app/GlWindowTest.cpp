#include "app/GlWindow.h"

#include "tests/support/CleanWindow.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace nv {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

struct WindowFixture : ::testing::Test {
    TempDir dir;
    PlatformDouble platform;
    GlWindow window;
    void SetUp() override {
        platform.install();
        platform.utc = {2026, 12, 18, 10, 20, 30};
    }
    std::vector<std::string> log() { return lines(dir.read("nivora2.log")); }
};

const char* kAttemptWindowed =
    "- trying to create windowed application <Nivora 2 Engine> in 800x600@16 with a 0 bit(s) stencil buffer "
    "and a 16 bits z-buffer";

TEST_F(WindowFixture, SuccessfulCreationWritesHeaderAndSteps) {
    ASSERT_TRUE(window.create("Nivora 2 Engine", 800, 600, 16, 0, 16, true));
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "NIVORA 2 engine log file", "log created the 18/12/2026 at 10h 20m 30s", "",
                         kAttemptWindowed, "- showing the window",
                         "- setting up perspective and GL variables", "- that's running!"}));
    EXPECT_FALSE(platform.cursorVisible);
    EXPECT_EQ(platform.cursorX, 400);
    EXPECT_EQ(platform.cursorY, 300);
    EXPECT_EQ(platform.windowWidth, 800);
    EXPECT_FALSE(platform.borderless);
    EXPECT_TRUE(platform.boxes.empty());
    EXPECT_TRUE(window.isActive());
}

struct StepFailure {
    const char* step;
    const char* box;
    const char* logLine;  // nullptr: no line for this failure
};

TEST_F(WindowFixture, EveryCreationFailureHasItsBoxAndLogLine) {
    const StepFailure failures[] = {
        {"registerWindowClass", "Failed To Register The Window Class.",
         "## failed to register the window class ##"},
        {"createWindow", "Window Creation Error.", nullptr},
        {"getDrawingSurface", "Can't Create A GL Device Context.",
         "## can' create a GL device context ##"},
        {"choosePixelFormat", "Can't Find A Suitable PixelFormat.",
         "## can't find a suitable pixelformat ##"},
        {"setPixelFormat", "Can't Set The PixelFormat.", "## can't set the pixelformat ##"},
        {"createContext", "Can't Create A GL Rendering Context.",
         "## can't create a GL rendering context ##"},
        {"makeCurrent", "Can't Activate The GL Rendering Context.",
         "## can't activate the GL rendering context ##"},
    };
    for (const StepFailure& f : failures) {
        SCOPED_TRACE(f.step);
        PlatformDouble p;
        p.install();
        p.failing = {f.step};
        GlWindow w;
        EXPECT_FALSE(w.create("Nivora 2 Engine", 800, 600, 16, 0, 16, true));
        ASSERT_EQ(p.boxes.size(), 1u);
        EXPECT_EQ(p.boxes[0].text, f.box);
        EXPECT_EQ(p.boxes[0].caption, "ERROR");
        EXPECT_EQ(p.boxes[0].icon, MessageIcon::Exclamation);
        std::vector<std::string> l = log();
        ASSERT_GE(l.size(), 4u);
        EXPECT_EQ(l[3], kAttemptWindowed);
        bool afterWindow = std::string(f.step) != "registerWindowClass";
        if (afterWindow) {
            // destroy ran first: its statistics lines precede the failure line
            ASSERT_GE(l.size(), 6u);
            EXPECT_EQ(l[4].rfind("- nivora has drawn 0 frames in 0 seconds, average FPS : ", 0), 0u);
            EXPECT_EQ(l[5], "- shutting down at 10h 20m 30s");
        }
        if (f.logLine) {
            EXPECT_EQ(l.back(), f.logLine);
        } else {
            EXPECT_EQ(l.size(), 6u);
        }
        platform.install();
    }
}

TEST_F(WindowFixture, FullscreenRefusedAskedYesOrNo) {
    platform.failing = {"setFullscreenMode"};
    platform.answers = {MessageAnswer::Yes};
    ASSERT_TRUE(window.create("Nivora 2 Engine", 640, 480, 32, 8, 24, false));
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(
        platform.boxes[0].text,
        "The Requested Fullscreen Mode Is Not Supported By\nYour Video Card. Use Windowed Mode Instead?");
    EXPECT_EQ(platform.boxes[0].caption, "Gliv GL");
    EXPECT_EQ(platform.boxes[0].buttons, MessageButtons::YesNo);
    EXPECT_FALSE(platform.borderless);  // a bordered window of the same size
    EXPECT_EQ(platform.windowWidth, 640);

    PlatformDouble p;
    p.install();
    p.failing = {"setFullscreenMode"};
    p.answers = {MessageAnswer::No};
    GlWindow w;
    EXPECT_FALSE(w.create("T", 640, 480, 32, 8, 24, false));
    ASSERT_EQ(p.boxes.size(), 2u);
    EXPECT_EQ(p.boxes[1].text, "Program Will Now Close.");
    EXPECT_EQ(p.boxes[1].icon, MessageIcon::Stop);
    std::vector<std::string> l = log();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(
        l[3],
        "- trying to create fullscreen application <T> in 640x480@32 with a 8 bit(s) stencil buffer and a 24 "
        "bits z-buffer");
    platform.install();
}

TEST_F(WindowFixture, DestroyTwiceReportsTwiceAndReleasesOnce) {
    ASSERT_TRUE(window.create("Nivora 2 Engine", 800, 600, 16, 0, 16, true));
    platform.failing = {"releaseCurrent", "deleteContext", "releaseSurface", "destroyWindow",
                        "unregisterWindowClass"};
    platform.epochSeconds += 4;
    window.swapBuffers();
    window.swapBuffers();
    window.destroy();
    std::vector<std::string> shown;
    for (const ShownBox& b : platform.boxes) {
        EXPECT_EQ(b.caption, "SHUTDOWN ERROR");
        EXPECT_EQ(b.icon, MessageIcon::Information);
        shown.push_back(b.text);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Release Of DC And RC Failed.", "Release Rendering Context Failed.",
                         "Release Device Context Failed.", "Could Not Release hWnd.",
                         "Could Not Unregister Class."}));
    window.destroy();
    EXPECT_EQ(platform.boxes.size(), 5u);
    std::vector<std::string> l = log();
    std::vector<std::string> tail(l.begin() + 7, l.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "- nivora has drawn 2 frames in 4 seconds, average FPS : 0.500000",
                  "- shutting down at 10h 20m 30s", "## release of DC and RC failed ##",
                  "## release of rendering context failed ##", "## release device context failed ##",
                  "## could not release HWND ##", "## could not unregister class ##",
                  "- nivora has drawn 2 frames in 4 seconds, average FPS : 0.500000",
                  "- shutting down at 10h 20m 30s"}));
}

TEST_F(WindowFixture, EventsDriveQuitActiveAndKeys) {
    Keyboard* saved = g_keyboard;
    Keyboard keyboard;
    g_keyboard = &keyboard;
    auto ev = [](PlatformEvent::Type t, int code = 0, bool sys = false) {
        PlatformEvent e;
        e.type = t;
        e.code = code;
        e.systemKey = sys;
        return e;
    };
    window.handleEvent(ev(PlatformEvent::Type::KeyDown, 0x141));  // low 8 bits
    EXPECT_TRUE(keyboard.keys[0x41]);
    window.handleEvent(ev(PlatformEvent::Type::KeyDown, 0x41));  // auto-repeat
    EXPECT_TRUE(keyboard.keys[0x41]);
    window.handleEvent(ev(PlatformEvent::Type::KeyUp, 0x41));
    EXPECT_FALSE(keyboard.keys[0x41]);
    window.handleEvent(ev(PlatformEvent::Type::KeyDown, 0x42, true));  // Alt held
    EXPECT_FALSE(keyboard.keys[0x42]);

    PlatformEvent act = ev(PlatformEvent::Type::Activate);
    act.active = true;
    window.handleEvent(act);
    EXPECT_TRUE(window.isActive());
    act.minimised = true;
    window.handleEvent(act);
    EXPECT_FALSE(window.isActive());

    PlatformEvent resize = ev(PlatformEvent::Type::Resize);
    resize.width = 1024;
    resize.height = 700;
    window.handleEvent(resize);
    EXPECT_EQ(window.getWidth(), 1024);
    EXPECT_EQ(window.getHeight(), 700);
    resize.width = 0;  // size not known: kept
    window.handleEvent(resize);
    EXPECT_EQ(window.getWidth(), 1024);

    window.handleEvent(ev(PlatformEvent::Type::Close));
    ASSERT_EQ(platform.events.size(), 1u);
    EXPECT_EQ(platform.events[0].type, PlatformEvent::Type::Quit);
    EXPECT_EQ(platform.events[0].code, 0);
    g_keyboard = saved;
}

}  // namespace
}  // namespace nv
