/*
 * Checks how a pencil canvas sizes its mip levels, draws into them and hands them to GL, with the
 * GL calls recorded so that they can be counted or compared as text. Drawing tests mostly start
 * from WhiteCanvas, whose white levels let blackPixels read back just what was plotted. Tests that
 * look at uploads or the preview clear the recording after setup, so that the calls made by
 * creation do not mix with those under test. Pixels are given back through freePixels, by
 * WhiteCanvas's destructor or by the test itself.
 */
#include "HatchingTestSupport.h"

#include <algorithm>

using namespace nv;

namespace {

using CanvasTest = nvtest::GlFixture;

// Black pixels of a 24-bit level, as (x, y) pairs in row order.
std::vector<std::pair<uint32_t, uint32_t>> blackPixels(const Canvas& c, uint32_t level) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // One pointer walks the whole level, which is right only while rows follow each other without
    // padding.
    const uint8_t* p = c.levelPixels(level);
    for (uint32_t y = 0; y < c.levelHeight(level); ++y)
        for (uint32_t x = 0; x < c.levelWidth(level); ++x, p += c.bytesPerPixel())
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) out.emplace_back(x, y);
    return out;
}

struct WhiteCanvas {
    explicit WhiteCanvas(uint32_t w, uint32_t h, uint32_t levels, uint8_t bits = 24) {
        // A constructor cannot use ASSERT_TRUE, which returns from the function on failure, so a
        // failed create is reported and the test carries on.
        EXPECT_TRUE(c.create(w, h, bits, levels, false));
        c.fillAll(255, 255, 255, 255);
    }
    ~WhiteCanvas() { c.freePixels(); }
    PencilCanvas c;
};

}  // namespace

TEST_F(CanvasTest, CreateSizesLevelsAndFilter) {
    // A 256 canvas needs 9 levels to get down to 1x1. With 8 it stops at 2x2, so a mipmap filter
    // must not be chosen; with automatic mipmaps only level 0 is stored, though 9 were asked for.
    PencilCanvas full, partial, autoMip;
    ASSERT_TRUE(full.create(256, 256, 24, 9, false));
    EXPECT_EQ(full.minFilter, GLenum(GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(full.levels.size(), 9u);
    ASSERT_TRUE(partial.create(256, 256, 24, 8, false));
    EXPECT_EQ(partial.minFilter, GLenum(GL_LINEAR));
    ASSERT_TRUE(autoMip.create(256, 256, 32, 9, true));
    EXPECT_EQ(autoMip.levelCount, 1u);
    EXPECT_EQ(autoMip.levels.size(), 1u);
    EXPECT_EQ(autoMip.minFilter, GLenum(GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(glrec::count("glGenTextures"), 3);
    EXPECT_NE(full.glName, 0u);

    // 100 is not a power of two and 16 bits is not an accepted depth. The count staying at 3 shows
    // that a refusal takes no texture name.
    PencilCanvas bad;
    EXPECT_FALSE(bad.create(100, 64, 24, 1, false));
    EXPECT_FALSE(bad.create(64, 64, 16, 1, false));
    EXPECT_EQ(glrec::count("glGenTextures"), 3);
    // Freeing drops the storage but keeps levelCount, so the count alone does not tell whether
    // there are pixels to read.
    full.freePixels();
    EXPECT_TRUE(full.levels.empty());
    EXPECT_EQ(full.levelCount, 9u);
    EXPECT_EQ(full.levelPixels(0), nullptr);
    full.plot(1, 1, 0, 0, 0, 0, 0);  // ignored after the pixels went
    partial.freePixels();
    autoMip.freePixels();
}

TEST_F(CanvasTest, LinesWrapAndFollowBresenham) {
    struct Case {
        uint32_t x0, y0, x1, y1, level;
        std::vector<std::pair<uint32_t, uint32_t>> want;  // in row order
    };
    // Ends are wrapped to the drawn level, not scaled to it: on level 1, 128 wide, x 250 lands on
    // 250 - 128 = 122. In the first case x runs on to 260 and wraps to 4, and row order puts the
    // wrapped pixels first.
    const std::vector<Case> cases = {
        {250,
         10,
         260,
         10,
         0,
         {{0, 10},
          {1, 10},
          {2, 10},
          {3, 10},
          {4, 10},
          {250, 10},
          {251, 10},
          {252, 10},
          {253, 10},
          {254, 10},
          {255, 10}}},
        {250, 10, 252, 10, 1, {{122, 10}, {123, 10}, {124, 10}}},
        {0, 0, 3, 1, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},  // ends exchanged
        {5, 0, 6, 3, 0, {{5, 0}, {5, 1}, {6, 2}, {6, 3}}},  // y-major
        {2, 2, 4, 4, 0, {{2, 2}, {3, 3}, {4, 4}}},          // tie goes x-major
    };
    for (const Case& cs : cases) {
        WhiteCanvas w(256, 256, 2);
        w.c.drawLine(cs.x0, cs.y0, cs.x1, cs.y1, 0, 0, 0, 255, cs.level);
        EXPECT_EQ(blackPixels(w.c, cs.level), cs.want) << cs.x0 << "," << cs.y0;
    }
}

TEST_F(CanvasTest, ToGreyTruncatesWeightedSum) {
    PencilCanvas c;
    ASSERT_TRUE(c.create(2, 2, 32, 1, false));
    // Pure red, green, blue and white, with alphas 9 to 6 so that a changed or swapped alpha shows
    // up.
    const uint8_t px[16] = {255, 0, 0, 9, 0, 255, 0, 8, 0, 0, 255, 7, 255, 255, 255, 6};
    std::copy(px, px + 16, c.levels[0].get());
    c.toGrey(0);
    const uint8_t* p = c.levels[0].get();
    // The single-precision weights sum to just under 1: white becomes 254.
    const int want[4] = {76, 150, 28, 254};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i * 4], want[i]);
        EXPECT_EQ(p[i * 4 + 1], want[i]);
        EXPECT_EQ(p[i * 4 + 2], want[i]);
        EXPECT_EQ(p[i * 4 + 3], 9 - i);  // alpha kept
    }
    c.freePixels();
}

TEST_F(CanvasTest, PlotWritesAlphaOnlyOn32Bits) {
    // A 24-bit 2x1 canvas is six bytes: plotting the first pixel leaves byte 3 alone.
    PencilCanvas c24, c32;
    ASSERT_TRUE(c24.create(2, 1, 24, 1, false));
    ASSERT_TRUE(c32.create(2, 1, 32, 1, false));
    c24.fill(7, 7, 7, 7, 0);
    c32.fill(7, 7, 7, 7, 0);
    c24.plot(0, 0, 1, 2, 3, 4, 0);
    c32.plot(2, 0, 1, 2, 3, 4, 0);  // wraps to x 0
    EXPECT_EQ(std::vector<uint8_t>(c24.levels[0].get(), c24.levels[0].get() + 6),
              (std::vector<uint8_t>{1, 2, 3, 7, 7, 7}));
    EXPECT_EQ(std::vector<uint8_t>(c32.levels[0].get(), c32.levels[0].get() + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 7, 7, 7, 7}));
    c24.freePixels();
    c32.freePixels();
}

TEST_F(CanvasTest, CopyFromAndFillAll) {
    WhiteCanvas a(8, 8, 4), b(8, 8, 4);
    a.c.plot(3, 3, 0, 0, 0, 255, 0);
    // Level 2 of an 8x8 canvas is 2x2, so (1, 1) is its last pixel. A mark here as well as on
    // level 0 shows that the copy reaches the smaller levels.
    a.c.plot(1, 1, 0, 0, 0, 255, 2);
    b.c.copyFrom(a.c);
    for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(blackPixels(b.c, l), blackPixels(a.c, l));
    b.c.fillAll(255, 255, 255, 255);
    for (uint32_t l = 0; l < 4; ++l) EXPECT_TRUE(blackPixels(b.c, l).empty());
}

TEST_F(CanvasTest, UploadLevelsAndAutoMipmap) {
    WhiteCanvas w(4, 4, 3);
    glrec::clearCalls();
    w.c.upload();
    const std::string ptr = "ptr";
    const std::vector<std::string> images = glrec::callStrings("glTexImage2D");
    ASSERT_EQ(images.size(), 3u);
    // rfind with position 0 is a prefix test; it stops before the pixel pointer, whose value is
    // not predictable.
    EXPECT_EQ(images[1].rfind("glTexImage2D(" + glrec::E(GL_TEXTURE_2D) + ", 1, 3, 2, 2, 0, " +
                                  glrec::E(GL_RGB) + ", " + glrec::E(GL_UNSIGNED_BYTE),
                              0),
              0u)
        << images[1];
    EXPECT_EQ(glrec::callStrings()[0], glrec::fmt("glBindTexture", {GL_TEXTURE_2D, double(w.c.glName)}));

    // With the SGIS extension the driver derives the smaller levels from one glTexImage2D; without
    // it gluBuild2DMipmaps makes them. The capability is set before the canvas is created and
    // uploaded.
    for (bool sgis : {true, false}) {
        glrec::clearCalls();
        engine.gl.caps.supports_generate_mipmap = sgis;
        PencilCanvas a;
        ASSERT_TRUE(a.create(4, 4, 32, 3, true));
        a.fillAll(255, 255, 255, 255);
        a.upload();
        EXPECT_EQ(glrec::count("glTexImage2D"), sgis ? 1 : 0);
        EXPECT_EQ(glrec::count("gluBuild2DMipmaps"), sgis ? 0 : 1);
        const auto params = glrec::callStrings("glTexParameteri");
        EXPECT_EQ(params.back() ==
                      glrec::fmt("glTexParameteri", {GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE}),
                  sgis);
        a.freePixels();
    }
}

TEST_F(CanvasTest, PreviewQuad) {
    WhiteCanvas w(256, 256, 1);
    glrec::clearCalls();
    w.c.drawPreview(2);
    const auto calls = glrec::callStrings();
    auto has = [&](const std::string& s) {
        return std::find(calls.begin(), calls.end(), s) != calls.end();
    };
    EXPECT_TRUE(has(glrec::fmt("glVertex3f", {144, 556, 0})));
    EXPECT_TRUE(has(glrec::fmt("glTexCoord2f", {2, 2})));
    // Factors one and zero replace what is on screen, so the preview shows the canvas unblended.
    EXPECT_TRUE(has(glrec::fmt("glBlendFunc", {GL_ONE, GL_ZERO})));
    EXPECT_TRUE(engine.gl.texture2d_on[0]);
    EXPECT_FALSE(engine.gl.lighting_on);
    ASSERT_EQ(engine.setTextures.size(), 1u);
    EXPECT_EQ(engine.setTextures[0], &w.c);
}
