#include "engine/Engine.h"

#include "console/Console.h"
#include "resources/Font.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/GlyphReader.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nv {
namespace {

struct CountingEngine : Engine {
    int updates = 0;
    void update() override { ++updates; }
};

struct EngineFixture : ::testing::Test {
    TempDir dir;
    PlatformDouble platform;
    void SetUp() override {
        glrec::reset();
        platform.install();
        platform.frequency = 1000000;
        platform.counterValue = 1000000;
    }
    // One frame after the counter moved by micros.
    static int frame(PlatformDouble& p, CountingEngine& e, int64_t micros) {
        p.counterValue += micros;
        int before = e.updates;
        e.render();
        return e.updates - before;
    }
};

TEST_F(EngineFixture, FixedUpdateStepsFollowWallClock) {
    {
        CountingEngine e;
        int total = 0, most = 0;
        for (int i = 0; i < 200; ++i) {  // one second at 200 frames per second
            int n = frame(platform, e, 5000);
            total += n;
            most = std::max(most, n);
        }
        EXPECT_NEAR(total, 60, 1);
        EXPECT_EQ(most, 1);
    }
    {
        CountingEngine e;
        int total = 0, twos = 0;
        for (int i = 0; i < 30; ++i) {
            int n = frame(platform, e, 33333);
            total += n;
            twos += n == 2;
            EXPECT_GE(n, 1);
            EXPECT_LE(n, 3);
        }
        EXPECT_NEAR(total, 60, 1);
        EXPECT_GE(twos, 25);
    }
    {
        CountingEngine e;
        frame(platform, e, 10000);
        EXPECT_EQ(frame(platform, e, 1500000), 0);  // a stall is dropped, not replayed
        EXPECT_EQ(frame(platform, e, 16667), 1);
    }
}

TEST_F(EngineFixture, StatisticsCloseAfterMoreThanOneSecond) {
    platform.counterValue = 5000000;
    CountingEngine e;
    e.frame_timer.reset();
    e.update_timer.reset();
    EXPECT_EQ(frame(platform, e, 0), 0);  // first frame after a reset: no step
    EXPECT_EQ(e.getFps(), 1);
    EXPECT_EQ(e.update_percent, 0);
    EXPECT_EQ(e.render_percent, 0);
    for (int i = 0; i < 99; ++i) frame(platform, e, 10000);
    EXPECT_EQ(e.getFps(), 1);
    frame(platform, e, 20000);  // past one second: the window closes
    EXPECT_EQ(e.getFps(), 100);
}

TEST_F(EngineFixture, PrologueClearsWithTheMaskAndResetsPolygons) {
    CountingEngine e;
    e.clear_mask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    e.frame_polygons = 99;
    glrec::clearCalls();
    e.render();
    std::vector<std::string> calls = glrec::callStrings();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], glrec::fmt("glClear",
                                   {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT}));
    EXPECT_EQ(calls[1], "glLoadIdentity()");
    EXPECT_EQ(e.frame_polygons, 0);
}

TEST_F(EngineFixture, OverlayProjectionAndCache) {
    CountingEngine e;
    glrec::clearCalls();
    e.beginOverlay(800, 600);
    e.endOverlay();
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{
                  glrec::fmt("glMatrixMode", {GL_PROJECTION}), "glPushMatrix()", "glLoadIdentity()",
                  "glOrtho(0, 800, 600, 0, -1, 1)", glrec::fmt("glDisable", {GL_LIGHTING}),
                  glrec::fmt("glDisable", {GL_DEPTH_TEST}), glrec::fmt("glMatrixMode", {GL_MODELVIEW}),
                  glrec::fmt("glMatrixMode", {GL_PROJECTION}), "glPopMatrix()",
                  glrec::fmt("glMatrixMode", {GL_MODELVIEW})}));
    glrec::clearCalls();
    e.beginOverlay(800, 600);  // the cache already says off
    EXPECT_EQ(glrec::count("glDisable"), 0);
}

TEST(EngineSetup, ProjectionGuardsZeroHeightAndStateSetupLogs) {
    TempDir dir;
    glrec::reset();
    setupProjection(640, 0, 0.1f, 1000.0f);
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{
                  "glViewport(0, 0, 640, 1)", glrec::fmt("glMatrixMode", {GL_PROJECTION}),
                  "glLoadIdentity()", "gluPerspective(45, 640, 0.1, 1000)",
                  glrec::fmt("glMatrixMode", {GL_MODELVIEW}), "glLoadIdentity()"}));
    glrec::clearCalls();
    reapplyLastProjection();
    EXPECT_EQ(glrec::callStrings()[0], "glViewport(0, 0, 640, 1)");

    glrec::script().vendor = "V";
    glrec::script().extensions = "GL_A GL_B";
    EXPECT_TRUE(setupGlState());
    EXPECT_EQ(
        dir.read("nivora2.log"),
        "- init openGL engine :\n    + vendor   : V\n    + renderer : glrec\n    + version  : 1.5\n"
        "    + listing all extensions : GL_A GL_B\n");
    EXPECT_EQ(glrec::count("glDepthFunc"), 1);
    EXPECT_EQ(glrec::callStrings("glDepthFunc")[0], glrec::fmt("glDepthFunc", {GL_LEQUAL}));
}

TEST_F(EngineFixture, InitFillsTheConsoleInOrderAndTeardownReports) {
    glrec::script().extensions = "GL_ARB_multitexture GL_EXT_texture3D";
    glrec::script().integers[GL_MAX_TEXTURE_UNITS_ARB] = 4;
    std::vector<std::string> held;
    {
        CountingEngine e;
        ASSERT_TRUE(e.init());
        ASSERT_NE(e.console, nullptr);
        ASSERT_NE(e.font, nullptr);
        ASSERT_NE(e.vertex_memory, nullptr);
        EXPECT_EQ(e.findShader("Font"), e.font->shader);
        for (uint32_t k = 0; k < e.console->lineTotal; ++k) held.push_back(e.console->line(k));
        e.console->execute("r_drawnormals");
        EXPECT_EQ(std::string(e.console->line(e.console->lineTotal - 1)),
                  "> r_drawnormals is equal to false");
        e.getShader("extra");
        e.getShader("another");
    }
    EXPECT_EQ(held, (std::vector<std::string>{"> multitexturing supported", "  4 texture unit",
                                              "> 3d texture supported"}));
    std::string saved = dir.read("console.log");
    EXPECT_NE(
        saved.find(
            "> 3 shaders have been deleted\n> 0 textures have been deleted\n> 0 vertex program have been deleted"),
        std::string::npos);
    // Compiled arrays, transpose and vertex program missing; then the combine
    // extension, decided once at start-up: its box and the quit request.
    ASSERT_EQ(platform.boxes.size(), 4u);
    EXPECT_EQ(platform.boxes[3].caption, "Buy a real 3d card");
    ASSERT_EQ(platform.events.size(), 1u);
    EXPECT_EQ(platform.events[0].type, PlatformEvent::Type::Quit);
    EXPECT_EQ(platform.events[0].code, GL_COMBINE_ARB);
}

// Where each statistics line starts: at 800 x 600 where it always has; in
// a larger window the left column keeps the left edge, the rest keep their
// distance to the right edge, and every line its distance to the bottom.
TEST_F(EngineFixture, StatisticsAnchoredToBottomAndRight) {
    struct Case {
        int width, height;
        std::vector<std::pair<std::string, std::pair<int, int>>> starts;
    };
    const std::vector<Case> cases = {
        {800, 600, {{"Frame", {0, 540}}, {"CPU", {0, 552}}, {"Other", {0, 564}}, {"0 Poly", {0, 588}},
                    {"0.00 MPoly/s", {325, 593}}, {"FPS", {730, 588}}}},
        {1024, 768, {{"Frame", {0, 708}}, {"CPU", {0, 720}}, {"Other", {0, 732}}, {"0 Poly", {0, 756}},
                     {"0.00 MPoly/s", {549, 761}}, {"FPS", {954, 756}}}},
        {640, 480, {{"FPS", {570, 468}}, {"0.00 MPoly/s", {165, 473}}, {"0 Poly", {0, 468}}}},
    };
    CountingEngine e;
    e.font = std::make_unique<Font>("Font", 12, 7);
    for (const Case& c : cases) {
        glrec::clearCalls();
        e.drawStatistics(c.width, c.height);
        const std::vector<nvtest::PrintedText> texts = nvtest::recordedTexts(7);
        for (const auto& [start, at] : c.starts) {
            const auto it = std::find_if(texts.begin(), texts.end(), [&](const nvtest::PrintedText& t) {
                return t.text.rfind(start, 0) == 0;
            });
            ASSERT_NE(it, texts.end()) << start << " at " << c.width << "x" << c.height;
            EXPECT_EQ(std::make_pair(it->x, it->y), at) << start << " at " << c.width << "x" << c.height;
        }
    }
}

TEST_F(EngineFixture, ProjectionFollowsTheWindowOnlyWhenItsSizeChanged) {
    setupProjection(800, 600, 0.1f, 1000.0f);
    glrec::clearCalls();
    EXPECT_FALSE(followWindowSize(800, 600));
    EXPECT_FALSE(followWindowSize(0, 600));
    EXPECT_EQ(glrec::count("glViewport"), 0);
    EXPECT_TRUE(followWindowSize(1024, 768));
    EXPECT_EQ(glrec::callStrings("glViewport"), std::vector<std::string>{"glViewport(0, 0, 1024, 768)"});
}

}  // namespace
}  // namespace nv
