#include "tools/fontbake/FontBake.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace nv {
namespace {

bool fontInstalled() { return std::ifstream(NV_FONT_FILE).good(); }

// FreeType would wait on a FIFO for ever; the baker refuses it first.
TEST(FontBake, RefusesAFontThatIsNotARegularFile) {
    char tmpl[] = "/tmp/nv_fontbake_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string fifo = std::string(tmpl) + "/font.ttf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RgbaImage image;
    std::string problem;
    EXPECT_FALSE(bakeFontAtlas(fifo, FontBakeSettings{}, image, &problem));
    EXPECT_EQ(problem, "cannot read the font " + fifo + ": not a regular file");
    ::unlink(fifo.c_str());
    ::rmdir(tmpl);
}

// The atlas as the engine sees it: file rows in order become GL rows, so
// row index r holds v = (r + 0.5) / 256.
struct Atlas {
    std::vector<uint8_t> tga;
    int width = 0, height = 0;
    const uint8_t* texel(int x, int glRow) const {
        return &tga[18 + (size_t(glRow) * size_t(width) + size_t(x)) * 4];  // B, G, R, A
    }
};

const Atlas& atlas() {
    static const Atlas a = [] {
        Atlas out;
        RgbaImage image;
        std::string problem;
        if (bakeFontAtlas(NV_FONT_FILE, FontBakeSettings{}, image, &problem)) {
            out.tga = encodeTga32(image);
            out.width = image.width;
            out.height = image.height;
        }
        return out;
    }();
    return a;
}

// Ink (alpha) of character c in halves of the quad the font draws for it:
// the cell's top edge is v = 1 - row / 16, and the quad's top edge on screen
// takes that v. Top and bottom split the cell; left and right split the
// glyph's own extent, since glyphs sit left of the cell's middle.
struct Halves {
    double top = 0, bottom = 0, left = 0, right = 0, total = 0;
};
Halves inkOf(int c) {
    const Atlas& a = atlas();
    const int k = c - 32, col = k % 16, row = k / 16;
    const int cell = a.width / 16;
    const int topRow = a.height - row * cell;  // exclusive: v = 1 - row / 16
    auto alphaAt = [&](int x, int i) {         // i = 0 is the glyph's top line
        return double(a.texel(col * cell + x, topRow - 1 - i)[3]);
    };
    int minX = cell, maxX = -1;
    for (int i = 0; i < cell; ++i)
        for (int x = 0; x < cell; ++x)
            if (alphaAt(x, i) > 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    Halves q;
    for (int i = 0; i < cell; ++i) {
        for (int x = 0; x < cell; ++x) {
            const double alpha = alphaAt(x, i);
            (i < cell / 2 ? q.top : q.bottom) += alpha;
            (2 * x < minX + maxX ? q.left : q.right) += alpha;
            q.total += alpha;
        }
    }
    return q;
}

class FontAtlas : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fontInstalled())
            GTEST_SKIP() << NV_FONT_FILE << " is not installed";
        ASSERT_FALSE(atlas().tga.empty());
    }
};

TEST_F(FontAtlas, IsAnUncompressed32BitTgaWithTheBottomRowFirst) {
    const Atlas& a = atlas();
    ASSERT_EQ(a.tga.size(), 18u + 256u * 256u * 4u);
    EXPECT_EQ(a.tga[2], 2);   // uncompressed true colour
    EXPECT_EQ(a.tga[12] | a.tga[13] << 8, 256);
    EXPECT_EQ(a.tga[14] | a.tga[15] << 8, 256);
    EXPECT_EQ(a.tga[16], 32);
    EXPECT_EQ(a.tga[17] & 0x20, 0);  // origin at the bottom
    EXPECT_EQ(a.tga[0], 0);          // no image-ID field, no colour map
    EXPECT_EQ(a.tga[1], 0);
}

// What the engine draws for a character must read upright and unmirrored.
TEST_F(FontAtlas, GlyphsReadUprightThroughTheFontsTextureCoordinates) {
    struct Case {
        char c;
        bool topHeavy, leftHeavy;
        bool checkVertical, checkHorizontal;
    };
    const Case cases[] = {{'T', true, false, true, false}, {'_', false, false, true, false},
                          {'^', true, false, true, false}, {'.', false, false, true, false},
                          {'L', false, true, true, true},  {'F', true, true, true, true},
                          {'J', false, false, false, true}, {']', false, false, false, true}, {'[', false, true, false, true}};
    for (const Case& c : cases) {
        const Halves q = inkOf(c.c);
        if (c.checkVertical) {
            EXPECT_EQ(q.top > q.bottom, c.topHeavy) << c.c;
        }
        if (c.checkHorizontal) {
            EXPECT_EQ(q.left > q.right, c.leftHeavy) << c.c;
        }
    }
}

TEST_F(FontAtlas, PrintableCellsHoldInkAndTheOthersNone) {
    EXPECT_EQ(inkOf(' ').total, 0.0);
    for (int c = 33; c <= 126; ++c)
        EXPECT_GT(inkOf(c).total, 0.0) << c;
    for (int c = 127; c < 32 + 256; ++c)
        ASSERT_EQ(inkOf(c).total, 0.0) << c;
}

// Filtering must not pull a neighbour's ink into a glyph.
TEST_F(FontAtlas, CellBordersStayTransparent) {
    const Atlas& a = atlas();
    const int cell = a.width / 16;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (x % cell == 0 || x % cell == cell - 1 || y % cell == 0 || y % cell == cell - 1) {
                ASSERT_EQ(a.texel(x, y)[3], 0) << x << ", " << y;
            }
}

// The overlay prints in white over the white page and over the console's
// band: blended with the usual alpha blend, every glyph must show dark
// texels on white and light texels on a dark colour.
TEST_F(FontAtlas, EveryGlyphReadsOnWhiteAndOnADarkBand) {
    const Atlas& a = atlas();
    const int cell = a.width / 16;
    const double band[3] = {0.2, 0.25, 0.5};
    for (int c = 33; c <= 126; ++c) {
        const int k = c - 32, col = k % 16, topRow = a.height - (k / 16) * cell;
        double darkestOnWhite = 1.0, lightestOnBand = 0.0;
        for (int glRow = topRow - cell; glRow < topRow; ++glRow) {
            for (int x = col * cell; x < (col + 1) * cell; ++x) {
                const uint8_t* t = a.texel(x, glRow);
                const double alpha = t[3] / 255.0, grey = t[2] / 255.0;
                darkestOnWhite = std::min(darkestOnWhite, grey * alpha + (1.0 - alpha));
                lightestOnBand = std::max(lightestOnBand, grey * alpha + band[2] * (1.0 - alpha));
            }
        }
        EXPECT_LT(darkestOnWhite, 0.3) << char(c);
        EXPECT_GT(lightestOnBand, 0.8) << char(c);
    }
}

TEST_F(FontAtlas, BakingIsDeterministic) {
    RgbaImage again;
    ASSERT_TRUE(bakeFontAtlas(NV_FONT_FILE, FontBakeSettings{}, again, nullptr));
    EXPECT_EQ(encodeTga32(again), atlas().tga);
}

TEST(FontBake, MissingFontIsRefusedWithAReason) {
    RgbaImage image;
    std::string problem;
    EXPECT_FALSE(bakeFontAtlas("/nonexistent/font.ttf", FontBakeSettings{}, image, &problem));
    EXPECT_NE(problem.find("/nonexistent/font.ttf"), std::string::npos);
}

}  // namespace
}  // namespace nv
