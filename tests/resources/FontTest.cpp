#include "resources/Font.h"

#include "core/GlExt.h"
#include "resources/VertexArrayMemory.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/GlyphReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv {
namespace {

Shader* fakeShader(int i) {
    static int storage[4];
    return reinterpret_cast<Shader*>(&storage[i]);
}

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        glrec::reset();
        engine.onGetShader = [this](const char* name) {
            requested.emplace_back(name);
            return fakeShader(static_cast<int>(requested.size() % 4));
        };
    }
    FakeEngine engine;
    std::vector<std::string> requested;
};

TEST_F(FontTest, TakesItsShaderByName) {
    Font font("Font", 12, 7);
    ASSERT_EQ(requested, std::vector<std::string>{"Font"});
    EXPECT_EQ(font.shader, fakeShader(1));
    EXPECT_FLOAT_EQ(font.cellSize, 0.0625f);
}

// One array draw per print, with the corners and cell coordinates drawGlyph
// gives each quad, in its order: the same pixels as a quad per glyph.
TEST_F(FontTest, TwoCharactersDrawTwoOverlappingQuadsInOneArrayDraw) {
    Font font("Font", 12, 7);
    glrec::clearCalls();
    font.print(10, 100, "%s", "AB");
    ASSERT_EQ(glrec::count("glDrawArrays"), 1);
    EXPECT_EQ(glrec::count("glBegin"), 0);
    const glrec::Call* draw = nullptr;
    for (const glrec::Call& c : glrec::calls())
        if (c.name == "glDrawArrays") draw = &c;
    EXPECT_EQ(draw->str(), glrec::fmt("glDrawArrays", {GL_QUADS, 0, 8}));
    EXPECT_EQ(draw->drawnVertices,
              (std::vector<double>{10, 88, 22, 88, 22, 100, 10, 100, 17, 88, 29, 88, 29, 100, 17, 100}));
    EXPECT_EQ(draw->drawnTexCoords,
              (std::vector<double>{0.0625, 0.875, 0.125, 0.875, 0.125, 0.8125, 0.0625, 0.8125, 0.125, 0.875,
                                   0.1875, 0.875, 0.1875, 0.8125, 0.125, 0.8125}));
    EXPECT_EQ(engine.setShaders, std::vector<Shader*>{font.shader});

    // drawGlyph alone: the first quad, immediately.
    glrec::clearCalls();
    font.drawGlyph(10, 100, 'A');
    const std::vector<std::string> expected = {
        "glBegin(0x0007)",     "glTexCoord2f(0.0625, 0.875)",  "glVertex2i(10, 88)",
        "glTexCoord2f(0.125, 0.875)",  "glVertex2i(22, 88)",   "glTexCoord2f(0.125, 0.8125)",
        "glVertex2i(22, 100)", "glTexCoord2f(0.0625, 0.8125)", "glVertex2i(10, 100)",
        "glEnd()",
    };
    EXPECT_EQ(glrec::callStrings(), expected);
}

// Only the text's own arrays are read: a mesh's normals and other units'
// coordinates are off, and a vertex array range steps aside for the draw.
TEST_F(FontTest, PrintTurnsOffEveryArrayButItsOwn) {
    Font font("Font", 12, 7);
    VertexArrayMemory memory;
    memory.location = 1;
    engine.vam = &memory;
    engine.gl.texcoord_array_on[2] = true;
    engine.gl.client_active_texture_unit = GL_TEXTURE2_ARB;
    glrec::clearCalls();
    font.print(0, 12, "%s", "x");
    std::vector<std::string> clientState;
    for (const std::string& c : glrec::callStrings())
        if (c.find("ClientState") != std::string::npos || c.rfind("glDrawArrays", 0) == 0)
            clientState.push_back(c);
    using glrec::fmt;
    EXPECT_EQ(clientState,
              (std::vector<std::string>{
                  fmt("glDisableClientState", {GL_TEXTURE_COORD_ARRAY}),
                  fmt("glEnableClientState", {GL_TEXTURE_COORD_ARRAY}),
                  fmt("glDisableClientState", {GL_NORMAL_ARRAY}), fmt("glDisableClientState", {GL_COLOR_ARRAY}),
                  fmt("glEnableClientState", {GL_VERTEX_ARRAY}),
                  fmt("glDisableClientState", {GL_VERTEX_ARRAY_RANGE_NV}),
                  fmt("glDrawArrays", {GL_QUADS, 0, 4}),
                  fmt("glEnableClientState", {GL_VERTEX_ARRAY_RANGE_NV})}));
    EXPECT_FALSE(engine.gl.texcoord_array_on[2]);
    EXPECT_TRUE(engine.gl.texcoord_array_on[0]);
    EXPECT_EQ(engine.gl.client_active_texture_unit, static_cast<GLenum>(GL_TEXTURE0_ARB));
}

TEST_F(FontTest, CellCoordinates) {
    struct Case {
        char c;
        float u, v;
    };
    const Case cases[] = {
        {' ', 0.0f, 1.0f},
        {'/', 0.9375f, 1.0f},
        {'0', 0.0f, 0.9375f},
        {'A', 0.0625f, 0.875f},
        {'\t', -0.4375f, 1.0625f},                     // below 32: outside the texture
        {static_cast<char>(0xE9), -0.4375f, 1.1875f},  // above 127 counts as negative
    };
    Font font("Font", 12, 7);
    for (const Case& c : cases) {
        float u = 0, v = 0;
        font.cellOf(c.c, u, v);
        EXPECT_FLOAT_EQ(u, c.u) << static_cast<int>(c.c);
        EXPECT_FLOAT_EQ(v, c.v) << static_cast<int>(c.c);
    }
}

TEST_F(FontTest, NullFormatDoesNothingEmptyTextOnlySwitches) {
    Font font("Font", 12, 7);
    nv::glActiveTextureARB =
        reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(glrec::procAddress("glActiveTextureARB"));
    engine.gl.active_texture_unit = GL_TEXTURE1_ARB;
    glrec::clearCalls();
    font.print(0, 0, nullptr);
    EXPECT_TRUE(engine.setShaders.empty());
    EXPECT_TRUE(glrec::calls().empty());

    font.print(0, 0, "%s", "");
    EXPECT_EQ(engine.setShaders.size(), 1u);
    EXPECT_EQ(glrec::callStrings(),
              std::vector<std::string>{glrec::fmt("glActiveTextureARB", {GL_TEXTURE0_ARB})});
    EXPECT_EQ(engine.gl.active_texture_unit, static_cast<GLenum>(GL_TEXTURE0_ARB));
    nv::clearExtensionFunctions();
}

TEST_F(FontTest, LongTextIsCutAt255Characters) {
    Font font("Font", 12, 7);
    std::string text(300, 'x');
    glrec::clearCalls();
    font.print(0, 12, "%s", text.c_str());
    EXPECT_EQ(glrec::callStrings("glDrawArrays"),
              std::vector<std::string>{glrec::fmt("glDrawArrays", {GL_QUADS, 0, 4 * 255})});
    ASSERT_EQ(nvtest::recordedTexts(7).size(), 1u);
    EXPECT_EQ(nvtest::recordedTexts(7)[0].text, std::string(255, 'x'));
}

TEST_F(FontTest, BeginAndEndGoThroughTheLightingCache) {
    Font::end();
    EXPECT_TRUE(glrec::calls().empty());  // lighting already on
    Font::begin();
    Font::begin();
    Font::end();
    Font::end();
    const std::vector<std::string> expected = {glrec::fmt("glDisable", {GL_LIGHTING}),
                                               glrec::fmt("glEnable", {GL_LIGHTING})};
    EXPECT_EQ(glrec::callStrings(), expected);
    EXPECT_TRUE(engine.gl.lighting_on);
}

TEST_F(FontTest, ForgottenShaderIsFetchedAgainOnTheNextPrint) {
    Font font("Font", 12, 7);
    Shader* first = font.shader;
    font.forgetShader(fakeShader(3));  // not the font's: nothing changes
    EXPECT_EQ(font.shader, first);

    font.forgetShader(first);
    EXPECT_EQ(font.shader, nullptr);
    EXPECT_EQ(requested.size(), 1u);
    font.print(0, 12, "%s", "a");
    EXPECT_EQ(requested, (std::vector<std::string>{"Font", "Font"}));
    EXPECT_EQ(font.shader, fakeShader(2));
    EXPECT_EQ(engine.setShaders.back(), fakeShader(2));
    font.print(0, 12, "%s", "a");
    EXPECT_EQ(requested.size(), 2u);
}

}  // namespace
}  // namespace nv
