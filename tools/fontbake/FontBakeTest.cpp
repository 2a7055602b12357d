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

// Ink (darkness times alpha; the halo is light) of character c in halves of the quad the font draws for it:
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
        const uint8_t* t = a.texel(col * cell + x, topRow - 1 - i);
        return double(t[3]) * (255.0 - double(t[2])) / 255.0;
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
        if (!fontInstalled()) GTEST_SKIP() << NV_FONT_FILE << " is not installed";
        ASSERT_FALSE(atlas().tga.empty());
    }
};

TEST_F(FontAtlas, IsAnUncompressed32BitTgaWithTheBottomRowFirst) {
    const Atlas& a = atlas();
    ASSERT_EQ(a.tga.size(), 18u + 256u * 256u * 4u);
    EXPECT_EQ(a.tga[2], 2);  // uncompressed true colour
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
    const Case cases[] = {{'T', true, false, true, false},  {'_', false, false, true, false},
                          {'^', true, false, true, false},  {'.', false, false, true, false},
                          {'L', false, true, true, true},   {'F', true, true, true, true},
                          {'J', false, false, false, true}, {']', false, false, false, true},
                          {'[', false, true, false, true}};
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
    for (int c = 33; c <= 126; ++c) EXPECT_GT(inkOf(c).total, 0.0) << c;
    for (int c = 127; c < 32 + 256; ++c) ASSERT_EQ(inkOf(c).total, 0.0) << c;
}

// Nearest sampling of a cell drawn at the glyph size reads each screen
// pixel from one texel; texels sampled at a pixel boundary come in equal
// pairs, so either choice gives the same value.
TEST(FontBake, EveryScreenPixelHasTheTexelsThatHoldIt) {
    EXPECT_EQ(texelToPixel(16, 12),
              (std::vector<int>{0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11}));
    EXPECT_EQ(texelToPixel(12, 12), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    for (int glyph : {7, 12, 13}) {
        const std::vector<int> map = texelToPixel(16, glyph);
        for (int p = 0; p < glyph; ++p) {
            // The texel that pixel p's centre falls in holds p.
            const int sampled = int((p + 0.5) * 16 / glyph);
            EXPECT_EQ(map[size_t(sampled)], p) << glyph << " " << p;
        }
    }
}

TEST_F(FontAtlas, CellsArePixelDesignsSpreadOverTexels) {
    const Atlas& a = atlas();
    const FontBakeSettings s;
    const int cell = a.width / 16;
    const std::vector<int> map = texelToPixel(cell, s.glyphSize);
    for (int c = 33; c <= 126; ++c) {
        const int k = c - 32, col = k % 16, topRow = a.height - (k / 16) * cell;
        for (int ty = 0; ty < cell; ++ty)
            for (int tx = 0; tx < cell; ++tx) {
                const uint8_t* t = a.texel(col * cell + tx, topRow - 1 - ty);
                // Texels of the same screen pixel agree.
                if (tx > 0 && map[size_t(tx)] == map[size_t(tx - 1)]) {
                    ASSERT_EQ(std::vector<uint8_t>(t, t + 4),
                              std::vector<uint8_t>(a.texel(col * cell + tx - 1, topRow - 1 - ty),
                                                   a.texel(col * cell + tx - 1, topRow - 1 - ty) + 4))
                        << char(c);
                }
                // Ink and halo stay within the advance and one pixel beyond,
                // so the next character's halo (drawn later) never covers ink.
                const int px = map[size_t(tx)];
                if (px >= s.advance + s.halo) {
                    ASSERT_EQ(t[3], 0) << char(c) << " at pixel column " << px;
                }
                if (px < s.halo || px >= s.advance) {
                    ASSERT_TRUE(t[3] == 0 || t[2] == 255) << char(c) << ": ink at pixel column " << px;
                }
            }
    }
}

// The overlay prints (in white, which keeps the texture's colours) over the
// white page and over the console's band: blended with the usual alpha
// blend, every glyph must show dark texels on white and light texels on a
// dark colour.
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

// Look-alikes at this size must differ by more than a stray pixel.
TEST_F(FontAtlas, ZeroDiffersFromEightAndFromO) {
    const Atlas& a = atlas();
    const int cell = a.width / 16;
    auto inked = [&](char c) {
        const int k = c - 32, col = k % 16, topRow = a.height - (k / 16) * cell;
        const int glyph = FontBakeSettings{}.glyphSize;
        std::vector<bool> out;  // per screen pixel, read where its centre samples
        for (int py = 0; py < glyph; ++py)
            for (int px = 0; px < glyph; ++px) {
                const int tx = (2 * px + 1) * cell / (2 * glyph), ty = (2 * py + 1) * cell / (2 * glyph);
                const uint8_t* t = a.texel(col * cell + tx, topRow - 1 - ty);
                out.push_back(t[3] > 127 && t[2] < 128);
            }
        return out;
    };
    for (const char* pair : {"08", "0O", "0D", "38", "B8"}) {
        const std::vector<bool> x = inked(pair[0]), y = inked(pair[1]);
        int differing = 0;
        for (size_t i = 0; i < x.size(); ++i) differing += x[i] != y[i];
        EXPECT_GE(differing, 2) << pair;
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
