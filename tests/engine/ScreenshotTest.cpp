#include "engine/Screenshot.h"

#include "app/GlWindow.h"
#include "console/Console.h"
#include "engine/Engine.h"
#include "resources/Png.h"
#include "tests/support/CleanWindow.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace nv {
namespace {

class Screenshot : public ::testing::Test {
protected:
    void SetUp() override {
        glrec::reset();
        platformDouble.install();
        engine = std::make_unique<Engine>();
        engine->init();
        console = engine->console.get();
        // The frame: row y of the GL buffer (bottom first) is filled with y * 10.
        glrec::setHook([this](const glrec::Call& c) {
            if (c.name != "glReadPixels" || c.ptrs.empty()) return;
            uint8_t* out = static_cast<uint8_t*>(const_cast<void*>(c.ptrs.back()));
            for (int y = 0; y < frameH; ++y)
                std::memset(out + size_t(y) * frameW * 3, y * 10, size_t(frameW) * 3);
        });
        glrec::script().integers[GL_PACK_ALIGNMENT] = 8;
    }
    void TearDown() override {
        glrec::setHook(nullptr);
        engine.reset();
    }
    std::vector<std::string> linesSince(uint32_t from) const {
        std::vector<std::string> out;
        for (uint32_t k = from; k < console->lineTotal; ++k) out.emplace_back(console->line(k));
        return out;
    }

    TempDir dir;
    PlatformDouble platformDouble;
    std::unique_ptr<Engine> engine;
    Console* console = nullptr;
    int frameW = 4, frameH = 3;
};

TEST_F(Screenshot, WritesTheFrameTopRowFirstAndRestoresThePackAlignment) {
    std::string saved, problem;
    ASSERT_TRUE(engine->screenshots.capture("shot.png", frameW, frameH, saved, problem)) << problem;
    EXPECT_EQ(saved, "shot.png");
    PngImage img;
    ASSERT_TRUE(readPngRgb("shot.png", img));
    ASSERT_EQ(img.width, 4u);
    ASSERT_EQ(img.height, 3u);
    EXPECT_EQ(img.pixels[0], 20);  // the top row is GL's last
    EXPECT_EQ(img.pixels[img.pixels.size() - 1], 0);
    EXPECT_EQ(glrec::callStrings("glPixelStorei"),
              (std::vector<std::string>{glrec::fmt("glPixelStorei", {GL_PACK_ALIGNMENT, 1}),
                                        glrec::fmt("glPixelStorei", {GL_PACK_ALIGNMENT, 8})}));
    EXPECT_EQ(glrec::callStrings("glReadPixels").size(), 1u);
}

TEST_F(Screenshot, DefaultNamesCountUpAndNeverReplaceAFile) {
    dir.write("screenshot0000.png", "mine");
    dir.write("screenshot0002.png", "mine too");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        std::string saved, problem;
        ASSERT_TRUE(engine->screenshots.capture("", frameW, frameH, saved, problem)) << problem;
        names.push_back(saved);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"screenshot0001.png", "screenshot0003.png",
                                               "screenshot0004.png"}));
    EXPECT_EQ(dir.read("screenshot0000.png"), "mine");
    EXPECT_EQ(dir.read("screenshot0002.png"), "mine too");
}

TEST_F(Screenshot, TheCommandIsTakenAtTheEndOfTheFrameAndReported) {
    struct Case {
        const char* line;
        int width;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"r_screenshot", 4, "> screenshot saved to 'screenshot0000.png'"},
        {"r_screenshot frame.png", 4, "> screenshot saved to 'frame.png'"},
        {"r_screenshot  spaced.png ", 4, "> screenshot saved to 'spaced.png'"},
        {"r_screenshot no/such/folder/x.png", 4, "> screenshot not saved to 'no/such/folder/x.png': "},
        {"r_screenshot", 0, "> screenshot not saved: the window has no size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const uint32_t from = console->lineTotal;
        console->execute(c.line);
        EXPECT_TRUE(linesSince(from).empty());  // nothing until the frame is complete
        EXPECT_TRUE(engine->screenshots.pending());
        engine->screenshots.endOfFrame(engine.get(), c.width, frameH);
        EXPECT_FALSE(engine->screenshots.pending());
        const std::vector<std::string> lines = linesSince(from);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, c.report.size()), c.report);
        if (lines[0].find("saved to") == 2) {
            const std::string name = lines[0].substr(lines[0].find('\'') + 1);
            PngImage img;
            EXPECT_TRUE(readPngRgb(name.substr(0, name.size() - 1).c_str(), img));
        }
    }
}

TEST_F(Screenshot, F12AsksForOnePicturePerPress) {
    ASSERT_NE(g_keyboard, nullptr);
    g_keyboard->keys[kScreenshotKey] = true;
    const uint32_t from = console->lineTotal;
    engine->endFrame();  // no window here: the picture fails, but is asked for and reported
    EXPECT_FALSE(g_keyboard->keys[kScreenshotKey]);
    engine->endFrame();
    EXPECT_EQ(linesSince(from),
              (std::vector<std::string>{"> screenshot not saved: the window has no size"}));
}

}  // namespace
}  // namespace nv
