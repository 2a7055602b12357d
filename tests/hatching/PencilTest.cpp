#include "HatchOracle.h"
#include "HatchingTestSupport.h"

#include <algorithm>
#include <set>

using namespace nv;

namespace {

using Pixels = std::set<std::pair<uint32_t, uint32_t>>;

Pixels blackSet(const Canvas& c, uint32_t level) {
    Pixels out;
    const uint8_t* p = c.levelPixels(level);
    for (uint32_t y = 0; y < c.levelHeight(level); ++y)
        for (uint32_t x = 0; x < c.levelWidth(level); ++x, p += c.bytesPerPixel())
            if ((p[0] & p[1] & p[2]) != 255) out.emplace(x, y);
    return out;
}

// Records every stroke drawn, with the level it went to.
class Recording : public PencilCanvas {
public:
    struct Stroke {
        uint32_t x0, y0, x1, y1, level;
    };
    void drawStroke(float pressure, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r,
                    uint8_t g, uint8_t b, uint8_t a, uint32_t level) override {
        strokes.push_back({x0, y0, x1, y1, level});
        PencilCanvas::drawStroke(pressure, x0, y0, x1, y1, r, g, b, a, level);
    }
    std::vector<Stroke> strokes;
};

class PencilTest : public nvtest::GlFixture {
protected:
    void white(PencilCanvas& c, uint32_t size, uint32_t levels) {
        ASSERT_TRUE(c.create(size, size, 24, levels, false));
        c.fillAll(255, 255, 255, 255);
    }
};

}  // namespace

TEST_F(PencilTest, GeneratorSequence) {
    std::vector<uint32_t> got;
    for (int i = 0; i < 5; ++i) got.push_back(strokeRandom());
    EXPECT_EQ(got, (std::vector<uint32_t>{41, 18467, 6334, 26500, 19169}));
}

TEST_F(PencilTest, DabShapes) {
    struct Case {
        uint32_t x, y, thickness;
        bool alongX;
        Pixels want;
    };
    const std::vector<Case> cases = {
        {4, 4, 1, true, {{4, 4}}},
        {4, 4, 2, true, {{4, 4}, {4, 5}}},
        {4, 4, 3, true, {{4, 3}, {4, 4}, {4, 5}}},
        {4, 4, 1, false, {{4, 4}}},
        {4, 4, 2, false, {{4, 4}, {5, 5}}},  // diagonal
        {4, 4, 3, false, {{3, 4}, {4, 4}, {5, 4}}},
        {4, 0, 3, true, {{4, 7}, {4, 0}, {4, 1}}},   // wraps to the last row
        {0, 4, 3, false, {{7, 4}, {0, 4}, {1, 4}}},  // and to the last column
        {4, 4, 0, true, {}},
        {4, 4, 4, false, {}},
    };
    for (const Case& cs : cases) {
        PencilCanvas c;
        white(c, 8, 1);
        c.plotDab(cs.x, cs.y, 0, 0, 0, 255, 0, cs.thickness, cs.alongX);
        EXPECT_EQ(blackSet(c, 0), cs.want)
            << cs.x << "," << cs.y << " t" << cs.thickness << " " << cs.alongX;
        c.freePixels();
    }
}

TEST_F(PencilTest, StrokeTaper) {
    PencilCanvas c;
    white(c, 32, 1);
    c.drawStroke(0.5f, 0, 0, 20, 0, 0, 0, 0, 255, 0);
    Pixels want = {{0, 0}};
    auto column = [&](uint32_t x, uint32_t t) {
        want.emplace(x, 0);
        if (t >= 2) want.emplace(x, 1);
        if (t == 3) want.emplace(x, 31);
    };
    for (uint32_t x = 1; x <= 5; ++x) column(x, 1);
    for (uint32_t x = 6; x <= 10; ++x) column(x, 2);
    for (uint32_t x = 11; x <= 15; ++x) column(x, 3);
    for (uint32_t x = 16; x <= 18; ++x) column(x, 2);
    column(19, 1);
    EXPECT_EQ(blackSet(c, 0), want);
    c.freePixels();

    struct Short {
        uint32_t x0, y0, x1, y1;
    };
    for (const Short& s : {Short{10, 5, 10, 5}, Short{10, 5, 11, 5}, Short{11, 5, 10, 5}}) {
        PencilCanvas d;
        white(d, 32, 1);
        d.drawStroke(0, s.x0, s.y0, s.x1, s.y1, 0, 0, 0, 255, 0);
        EXPECT_EQ(blackSet(d, 0).size(), 1u);
        d.freePixels();
    }

    // Along y the thickness-2 dabs use the diagonal neighbour.
    PencilCanvas e;
    white(e, 32, 1);
    e.drawStroke(0, 3, 0, 3, 20, 0, 0, 0, 255, 0);
    const Pixels got = blackSet(e, 0);
    EXPECT_TRUE(got.count({4, 7}));  // diagonal of the dab at y 6
    EXPECT_FALSE(got.count({4, 6}));
    EXPECT_TRUE(got.count({2, 12}));  // thickness 3 across
    EXPECT_FALSE(got.count({3, 20}));
    e.freePixels();
}

TEST_F(PencilTest, CoverageCountsAnythingNotPureWhite) {
    PencilCanvas c;
    white(c, 4, 2);
    EXPECT_EQ(c.coverage(0), 0.0);
    c.plot(0, 0, 255, 255, 254, 255, 1);
    EXPECT_EQ(c.coverage(1), 0.25);
    c.plot(1, 1, 255, 255, 255, 0, 0);  // alpha does not count
    EXPECT_EQ(c.coverage(0), 0.0);
    c.freePixels();
}

TEST_F(PencilTest, FirstStrokeOfTheProgram) {
    Recording c;
    white(c, 256, 9);
    c.addStrokes(0.0f, 0.5f, 5);
    // Candidates are measured, not drawn: the winner goes to each level, 0 to 8.
    ASSERT_EQ(c.strokes.size(), 9u);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(c.strokes[i].level, i);
        EXPECT_EQ(c.strokes[i].x0, 35u >> i);
        EXPECT_EQ(c.strokes[i].y0, 190u >> i);
        EXPECT_EQ(c.strokes[i].x1, 112u >> i);
        EXPECT_EQ(c.strokes[i].y1, 197u >> i);
    }
    EXPECT_EQ(c.coverage(8), 1.0);
    // Draws: five per candidate, then one per level.
    oracle::Lcg rng;
    for (int i = 0; i < 5 * 5 + 9; ++i) rng.next();
    EXPECT_EQ(strokeRandomState(), rng.state);
    c.freePixels();
}

TEST_F(PencilTest, DirectionsAlternateFromTheThreshold) {
    struct Case {
        float t;
        bool alternates;
    };
    for (const Case& cs : {Case{0.3f, false}, Case{0.6f, true}}) {
        Recording c;
        white(c, 32, 6);
        c.addStrokes(cs.t, 0.5f, 3);
        // Strokes drawn at level 0 are the added ones, in order.
        std::vector<bool> alongX;
        for (const auto& s : c.strokes)
            if (s.level == 0)
                alongX.push_back(std::abs(int(s.x1) - int(s.x0)) >= std::abs(int(s.y1) - int(s.y0)));
        ASSERT_GE(alongX.size(), 3u);
        for (size_t i = 0; i < alongX.size(); ++i)
            EXPECT_EQ(alongX[i], cs.alternates ? (i % 2 == 1) : true) << i;
        for (uint32_t l = 0; l < 6; ++l) EXPECT_GE(c.coverage(l), double(cs.t));
        c.freePixels();
    }
}

TEST_F(PencilTest, ZeroCandidatesIsRefused) {
    PencilCanvas c;
    white(c, 16, 5);
    c.addStrokes(0.5f, 0.5f, 0);
    EXPECT_EQ(c.coverage(0), 0.0);
    EXPECT_EQ(strokeRandomState(), 1u);
    c.freePixels();
}

// One canvas darkened over several calls, against the literal algorithm,
// on a 32-bit canvas that starts with some grey (covered) pixels.
TEST_F(PencilTest, AddStrokesMatchesOracle) {
    PencilCanvas c;
    ASSERT_TRUE(c.create(64, 64, 32, 7, false));
    c.fillAll(255, 255, 255, 0);
    oracle::Canvas o;
    o.create(64, 64, 7);
    for (uint32_t l = 0; l < 7; ++l) {
        c.plot(l * 3, l, 200, 255, 255, 0, l);
        c.plot(l * 3, l, 0, 0, 0, 0, 0);
        o.plot(l * 3, l, l);
        o.plot(l * 3, l, 0);
    }
    oracle::Lcg rng;
    for (float t : {0.0f, 0.2f, 0.55f, 0.8f}) {
        c.addStrokes(t, 0.5f, 4);
        o.addStrokes(rng, t, 0.5f, 4);
        ASSERT_EQ(strokeRandomState(), rng.state) << t;
        for (uint32_t l = 0; l < 7; ++l) {
            const uint8_t* p = c.levelPixels(l);
            const std::vector<uint8_t>& q = o.levels[l];
            size_t differ = 0;
            for (size_t i = 0; i < q.size() / 3; ++i)
                differ += ((p[i * 4] & p[i * 4 + 1] & p[i * 4 + 2]) != 255) != (q[i * 3] != 255);
            EXPECT_EQ(differ, 0u) << "tone " << t << " level " << l;
        }
    }
    c.freePixels();
}
