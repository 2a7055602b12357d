/*
 * Feeds key flags to a Console and checks what it types, runs and draws. The ConsoleInput tests
 * use a console without a font and look at the input line, the ring and the flags that processKeys
 * leaves set. The ConsoleDraw tests give it a real Font and read the result back from the recorded
 * GL calls, so the recorder has to be reset before each drawing that is checked. Both rely on
 * fakes for the platform and the engine, installed or built before the console is used.
 */
#include "console/Console.h"

#include "core/GlExt.h"
#include "platform/VirtualKeys.h"
#include "resources/Font.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/GlyphReader.h"
#include "tests/support/PlatformDouble.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace nv {
namespace {

std::string noReport() { return std::string(); }
// Filled by noteRun and emptied in SetUp, so its size tells how many times the command ran within
// one test.
std::vector<std::string> g_ran;
std::string noteRun() {
    g_ran.emplace_back("gl_version");
    return std::string();
}

class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override {
        platformDouble.install();
        glrec::reset();
        g_ran.clear();
        console.addCommand("quit", &noReport);
        console.addCommand("r_addtexture", &noReport);
        console.addCommand("r_addshader", &noReport);
        console.addCommand("gl_version", &noteRun);
        console.visible = true;
    }
    // One frame with these keys down; returns the flags left set.
    std::vector<int> frame(std::initializer_list<int> down) {
        // Every frame starts from a fresh array, so no key stays down from the last one. The flags
        // are collected in ascending code order, and expectations must list them that way: Tab,
        // Return, then 'A'.
        bool keys[256] = {};
        for (int k : down) keys[k] = true;
        console.processKeys(keys);
        std::vector<int> left;
        for (int k = 0; k < 256; ++k)
            if (keys[k]) left.push_back(k);
        return left;
    }
    // Sends one frame per character, because keys that are down together are typed in code order:
    // "ba" in a single frame would come out as "ab". Characters other than lower-case letters, the
    // underscore and the space are dropped without notice.
    void type(const char* text) {
        for (const char* p = text; *p; ++p) {
            // Letter keys are numbered by their capitals: 'a' is 97, and 97 - 32 gives 65, the
            // code of 'A'.
            if (*p >= 'a' && *p <= 'z') frame({*p - 32});
            else if (*p == '_') frame({'8'});
            else if (*p == ' ') frame({vk::Space});
        }
    }
    PlatformDouble platformDouble;
    FakeEngine engine;
    Console console{nullptr, 640, 480, 1024, 256, 12};
};

TEST_F(ConsoleInput, KeysAndTheCharactersTheyType) {
    struct Case {
        std::initializer_list<int> keys;
        std::string typed;
        std::vector<int> left;  // flags still set afterwards
    };
    // Digits type the symbols of a French keyboard, and their figures only with Shift. Control
    // wins when Shift is down too. In the long Control row the key 7 types the space. Oem4 and
    // OemPlus type nothing without Control, and their flags then stay set, while keys that typed
    // something are cleared. Shift and Control are never cleared.
    const Case cases[] = {
        {{'A'}, "a", {}},
        {{'Z', vk::Shift}, "Z", {vk::Shift}},
        {{'1'}, "&", {}},
        {{'1', vk::Shift}, "1", {vk::Shift}},
        {{'1', vk::Control}, "`", {vk::Control}},
        {{'1', vk::Control, vk::Shift}, "`", {vk::Shift, vk::Control}},
        {{'0', '2', '7', '9'}, "\xE0\xE9\xE8\xE7", {}},
        {{'3', '4', '5', '6', '8'}, "\"'(-_", {}},
        {{'0', '2', '3', '4', '5', '6', '7', '8', '9', vk::Control}, "@~#{[| \\^", {vk::Control}},
        {{vk::Space, vk::Divide, vk::Decimal}, " /.", {}},
        {{vk::Oem4, vk::OemPlus}, "", {vk::OemPlus, vk::Oem4}},
        {{vk::Oem4, vk::OemPlus, vk::Control}, "]}", {vk::Control}},
        {{'B', 'A', '1'}, "ab&", {}},  // letters before digits, each in code order
        {{vk::Back}, "", {}},          // on an empty line: nothing, but consumed
    };
    for (const Case& c : cases) {
        // The text and its length are kept separately, so a test that sets the line by hand has to
        // change both.
        console.input[0] = '\0';
        console.inputLength = 0;
        std::vector<int> left = frame(c.keys);
        EXPECT_EQ(std::string(console.input), c.typed);
        EXPECT_EQ(console.inputLength, c.typed.size());
        EXPECT_EQ(left, c.left) << c.typed;
    }
}

TEST_F(ConsoleInput, HiddenConsoleReadsOnlyTheToggle) {
    console.visible = false;
    EXPECT_EQ(frame({'A', vk::Return, vk::Tab}), (std::vector<int>{vk::Tab, vk::Return, 'A'}));
    EXPECT_STREQ(console.input, "");
    EXPECT_TRUE(glrec::calls().empty());  // nothing drawn

    // The toggle takes effect before the letters are read, so the 'A' of the same frame already
    // lands in the line that has just been shown.
    EXPECT_EQ(frame({vk::Oem7, 'A'}), std::vector<int>{});
    EXPECT_TRUE(console.visible);
    EXPECT_STREQ(console.input, "a");
    frame({vk::Oem7});
    EXPECT_FALSE(console.visible);
    EXPECT_STREQ(console.input, "a");  // hiding keeps the line
}

TEST_F(ConsoleInput, BackspaceRemovesTheLastCharacter) {
    type("ab");
    frame({vk::Back});
    EXPECT_STREQ(console.input, "a");
    EXPECT_EQ(console.inputLength, 1u);
}

TEST_F(ConsoleInput, EnterEchoesExecutesAndRemembers) {
    frame({vk::F3});
    EXPECT_STREQ(console.input, "");  // nothing to recall yet

    type("gl_version");
    frame({vk::Return});
    // The echo is the only line added, since noteRun returns an empty report and empty reports are
    // not put into the ring.
    EXPECT_STREQ(console.line(0), "gl_version");
    EXPECT_EQ(console.lineTotal, 1u);
    EXPECT_EQ(g_ran, std::vector<std::string>{"gl_version"});
    EXPECT_STREQ(console.input, "");
    EXPECT_EQ(console.inputLength, 0u);

    frame({vk::F3});
    EXPECT_STREQ(console.input, "gl_version");
    EXPECT_EQ(console.inputLength, 10u);

    // An empty line is echoed as an empty line and runs nothing.
    console.input[0] = '\0';
    // F3 has just brought the old command back, so the line is emptied by hand before Enter is
    // pressed on it.
    console.inputLength = 0;
    frame({vk::Return});
    EXPECT_EQ(console.lineTotal, 2u);
    EXPECT_STREQ(console.line(1), "");
    EXPECT_STREQ(console.lastCommand, "");
    EXPECT_EQ(g_ran.size(), 1u);
}

TEST_F(ConsoleInput, TabCompletesIgnoringCase) {
    struct Case {
        const char* typed;  // set directly
        const char* completed;
    };
    // The first name in registration order wins, not the first in the alphabet: r_addtexture was
    // added before r_addshader, and an empty line completes to quit. Text that no name starts with
    // stays as it is, even when it begins with a whole name, as "quitquit" does.
    const Case cases[] = {
        {"", "quit"},          {"R_ADD", "r_addtexture"}, {"r_adds", "r_addshader"},
        {"C_A", "c_aperture"},  // variables come after the commands
        {"zz", "zz"},          {"quitquit", "quitquit"},
    };
    for (const Case& c : cases) {
        std::snprintf(console.input, sizeof console.input, "%s", c.typed);
        console.inputLength = static_cast<uint32_t>(std::strlen(c.typed));
        EXPECT_EQ(frame({vk::Tab}), std::vector<int>{});
        EXPECT_STREQ(console.input, c.completed);
        EXPECT_EQ(console.inputLength, std::strlen(c.completed));
    }
}

TEST_F(ConsoleInput, InputStopsAtTheEndOfItsBuffer) {
    // The buffer holds 255 characters and the terminator, so the last 45 of the 300 presses are
    // dropped. A ring line is 256 long as well, so the echo below keeps the whole input.
    for (int i = 0; i < 300; ++i) frame({'X', vk::Shift});
    EXPECT_EQ(console.inputLength, 255u);
    EXPECT_EQ(std::string(console.input), std::string(255, 'X'));
    frame({vk::Return});
    EXPECT_EQ(std::string(console.line(0)), std::string(255, 'X'));
    EXPECT_EQ(console.line(1), std::string("> command or variable unknown."));
}

// Drawing: the band, the title, the newest lines and the input line.
int32_t g_fontShader;
class ConsoleDraw : public ::testing::Test {
protected:
    void SetUp() override {
        platformDouble.install();
        glrec::reset();
        // Whatever shader is asked for, the font gets this one address, which the state test later
        // finds again as font->shader.
        engine.onGetShader = [](const char*) { return reinterpret_cast<Shader*>(&g_fontShader); };
        // The console keeps using this font through a plain pointer, so the font is made first
        // and, being declared first, destroyed last. The 12 and 7 must agree with the row height
        // and the argument used in rows().
        font = std::make_unique<Font>("Font", 12, 7);
        // A ring of only 16 lines lets the 20 and 40 lines of the tests below overwrite old ones.
        console = std::make_unique<Console>(font.get(), 640, 480, 16, 256, 12);
    }
    // The state test sets a global function pointer, which would otherwise carry over into later
    // tests.
    void TearDown() override { clearExtensionFunctions(); }
    void hold(int n) {
        for (int i = 0; i < n; ++i) console->addLine(("L" + std::to_string(i)).c_str());
    }
    // Printed texts as (row in line heights, text).
    std::vector<std::pair<int, std::string>> rows() {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& t : nvtest::recordedTexts(7)) out.emplace_back(t.y / 12, t.text);
        return out;
    }
    // The title stands in row 1 and the held lines follow from row 2. A lastLine below firstLine,
    // as in (0, -1), means that no held lines are shown.
    std::vector<std::pair<int, std::string>> expected(int firstLine, int lastLine, int inputRow) {
        std::vector<std::pair<int, std::string>> out = {{1, "N1v0rA CoNSol3"}};
        for (int k = firstLine, row = 2; k <= lastLine; ++k, ++row)
            out.emplace_back(row, "L" + std::to_string(k));
        out.emplace_back(inputRow, "in");
        return out;
    }
    // Stops at the first glEnd, which closes the band's quad, so the vertices of the text are left
    // out. Colours and corners alternate, which puts the lower right corner at index 5.
    std::vector<std::string> band() {
        std::vector<std::string> out;
        for (const auto& c : glrec::calls()) {
            if (c.name == "glEnd") break;
            if (c.name == "glVertex2i" || c.name == "glColor3f") out.push_back(c.str());
        }
        return out;
    }
    PlatformDouble platformDouble;
    FakeEngine engine;
    std::unique_ptr<Font> font;
    std::unique_ptr<Console> console;
};

TEST_F(ConsoleDraw, FewerLinesThanTheAperture) {
    hold(5);
    std::snprintf(console->input, sizeof console->input, "in");
    console->draw();
    EXPECT_EQ(rows(), expected(0, 4, 7));
}

TEST_F(ConsoleDraw, MoreLinesThanTheAperture) {
    hold(20);
    std::snprintf(console->input, sizeof console->input, "in");
    console->draw();
    // With 20 lines and an aperture of 12 the first line shown is 20 - 12 = 8. The twelve lines
    // fill rows 2 to 13, the input takes row 14, and the band ends at 14 * 12 = 168.
    EXPECT_EQ(rows(), expected(8, 19, 14));
    const std::vector<std::string> quad = {
        "glColor3f(0, 0.5, 0)", "glVertex2i(0, 0)",     "glColor3f(1, 1, 0)", "glVertex2i(640, 0)",
        "glColor3f(1, 0, 0)",   "glVertex2i(640, 168)", "glColor3f(0, 0, 1)", "glVertex2i(0, 168)",
    };
    EXPECT_EQ(band(), quad);
}

TEST_F(ConsoleDraw, ApertureOutsideTheRingShowsOnlyHeldLines) {
    hold(40);  // the ring holds lines 24 to 39
    std::snprintf(console->input, sizeof console->input, "in");
    struct Case {
        int32_t aperture;
        int first, last, inputRow, bandBottom;
    };
    // Zero and negative apertures show no lines, which puts the input in row 2 and the band's end
    // at 24. Apertures above the ring's 16 lines show those 16 in rows 2 to 17, so the input is in
    // row 18 and the band ends at 18 * 12 = 216.
    const Case cases[] = {
        {0, 0, -1, 2, 24},
        {-3, 0, -1, 2, 24},
        {5000, 24, 39, 18, 216},
        {20, 24, 39, 18, 216},
    };
    for (const Case& c : cases) {
        // Without this the texts and the band of the previous case would be read again.
        glrec::clearCalls();
        console->aperture = c.aperture;
        console->draw();
        EXPECT_EQ(rows(), expected(c.first, c.last, c.inputRow)) << c.aperture;
        EXPECT_EQ(band().at(5), "glVertex2i(640, " + std::to_string(c.bandBottom) + ")") << c.aperture;
    }
}

TEST_F(ConsoleDraw, StateIsResetThroughTheCacheBeforeTheBand) {
    nv::glActiveTextureARB =
        reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(glrec::procAddress("glActiveTextureARB"));
    // The cached flags are raised first, so that draw() has something to switch off and the
    // lowered flags can be checked at the end.
    engine.gl.texture2d_on[1] = true;
    engine.gl.blend_on = true;
    engine.gl.cull_face_on = true;
    console->draw();
    const std::vector<std::string> all = glrec::callStrings();
    // Fewer than nine calls would put the range below past the end of the list.
    ASSERT_GE(all.size(), 9u);
    const std::vector<std::string> head(all.begin(), all.begin() + 9);
    const std::vector<std::string> want = {
        glrec::fmt("glActiveTextureARB", {GL_TEXTURE1_ARB}),
        glrec::fmt("glDisable", {GL_TEXTURE_2D}),
        glrec::fmt("glActiveTextureARB", {GL_TEXTURE0_ARB}),
        glrec::fmt("glDisable", {GL_TEXTURE_2D}),
        glrec::fmt("glDisable", {GL_BLEND}),
        glrec::fmt("glDisable", {GL_CULL_FACE}),
        "glPushMatrix()",
        glrec::fmt("glTranslatef", {0, 0, -1}),
        glrec::fmt("glBegin", {GL_QUADS}),
    };
    EXPECT_EQ(head, want);
    EXPECT_EQ(all.back(), "glPopMatrix()");
    ASSERT_GE(engine.setShaders.size(), 2u);
    EXPECT_EQ(engine.setShaders[0], nullptr);  // no shader for the band
    EXPECT_EQ(engine.setShaders[1], font->shader);
    EXPECT_EQ(engine.setPrograms, std::vector<VertexProgram*>{nullptr});
    EXPECT_FALSE(engine.gl.blend_on);
    EXPECT_FALSE(engine.gl.cull_face_on);
}

// Had the line been run first, its echo and the report would already stand in the ring and show up
// as rows between the title and the input.
TEST_F(ConsoleDraw, ProcessKeysDrawsBeforeRunningTheLine) {
    console->visible = true;
    std::snprintf(console->input, sizeof console->input, "in");
    console->inputLength = 2;
    bool keys[256] = {};
    keys[vk::Return] = true;
    console->processKeys(keys);
    EXPECT_EQ(rows(), expected(0, -1, 2));  // drawn with the line still in the input
    EXPECT_STREQ(console->line(0), "in");
    EXPECT_STREQ(console->line(1), "> command or variable unknown.");
}

}  // namespace
}  // namespace nv
