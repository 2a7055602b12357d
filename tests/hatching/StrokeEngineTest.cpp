#include "HatchOracle.h"
#include "HatchingTestSupport.h"
#include "hatching/StrokeEngine.h"

#include <set>

using namespace nv;

namespace {

using Pixels = std::set<std::pair<uint32_t, uint32_t>>;

// A small generator of the test's own, so that the stroke state is untouched.
struct Dice {
    uint32_t s;
    uint32_t next(uint32_t n) {
        s = s * 1103515245u + 12345u;
        return (s >> 8) % n;
    }
};

}  // namespace

// The spans computed run by run cover exactly the pixels the point-by-point
// walk dabs, wrapped into levels from 1 x 1 up, for lines of every slope,
// both directions and ends past the level's edges; the pixel bound holds.
TEST(StrokeSpans, CoverExactlyTheDabbedPixels) {
    Dice dice{7};
    const uint32_t sizes[][2] = {{1, 1}, {2, 8}, {8, 2}, {16, 16}, {64, 32}, {256, 256}};
    for (const auto& sz : sizes) {
        const uint32_t lw = sz[0], lh = sz[1];
        stroke::TaperTable taper(2 * (lw + lh) + 2);
        for (int n = 0; n < 400; ++n) {
            const stroke::Line l{dice.next(2 * lw + 2), dice.next(2 * lh + 2), dice.next(2 * lw + 2),
                                 dice.next(2 * lh + 2)};
            Pixels want, got;
            stroke::strokeDabs(l, [&](uint32_t x, uint32_t y, uint32_t t, bool alongX) {
                stroke::dabPixels(x, y, t, alongX, [&](uint32_t px, uint32_t py) {
                    want.emplace(px & (lw - 1), py & (lh - 1));
                });
            });
            const stroke::Shape sh = stroke::strokeShape(l, taper);
            stroke::shapeSpans(sh, [&](uint32_t v, uint32_t u, uint32_t len) {
                for (uint32_t i = 0; i < len; ++i) {
                    const uint32_t x = sh.alongX ? u + i : v, y = sh.alongX ? v : u + i;
                    got.emplace(x & (lw - 1), y & (lh - 1));
                }
            });
            ASSERT_LE(want.size(), stroke::pixelBound(sh));
            ASSERT_EQ(got, want) << lw << "x" << lh << " (" << l.x0 << ", " << l.y0 << ") to (" << l.x1
                                 << ", " << l.y1 << ")";
        }
    }
}

// A surface with a random third of every level covered.
struct SpeckledSurface {
    SpeckledSurface(uint32_t w, uint32_t h, uint32_t levels, Dice& dice) : w(w), h(h) {
        for (uint32_t l = 0; l < levels; ++l) {
            bits.emplace_back(size_t(w >> l) * (h >> l));
            for (auto& b : bits.back()) b = dice.next(3) == 0;
        }
    }
    bool blank() const { return false; }
    bool covered(uint32_t l, uint32_t idx) const { return bits[l][idx] != 0; }
    void paintRowBits(uint32_t, size_t, uint64_t) {}
    void drawn(const stroke::Line&, uint32_t, uint32_t) {}
    uint32_t w, h;
    std::vector<std::vector<uint8_t>> bits;
};

// The chooser's count of the white pixels a stroke would cover, against the
// dabs counted one by one, on every level: strokes that wrap onto
// themselves, lines narrower than the dabs, and both axes.
TEST(StrokeChooser, FreshPixelsCountEachWhitePixelOnce) {
    Dice dice{11};
    const uint32_t sizes[][2] = {{256, 256}, {64, 8}, {4, 64}};
    for (const auto& sz : sizes) {
        const uint32_t w = sz[0], h = sz[1];
        uint32_t levels = 0;
        while ((w >> levels) && (h >> levels)) ++levels;
        SpeckledSurface surface(w, h, levels, dice);
        stroke::Chooser<SpeckledSurface> chooser(surface, w, h, levels);
        for (uint32_t l = 0; l < levels; ++l) {
            const uint32_t lw = w >> l, lh = h >> l;
            for (int n = 0; n < 300; ++n) {
                const stroke::Line line{dice.next(2 * lw + 2), dice.next(2 * lh + 2),
                                        dice.next(2 * lw + 2), dice.next(2 * lh + 2)};
                Pixels pixels;
                stroke::strokeDabs(line, [&](uint32_t x, uint32_t y, uint32_t t, bool alongX) {
                    stroke::dabPixels(x, y, t, alongX, [&](uint32_t px, uint32_t py) {
                        pixels.emplace(px & (lw - 1), py & (lh - 1));
                    });
                });
                uint32_t want = 0;
                for (const auto& p : pixels) want += !surface.covered(l, p.second * lw + p.first);
                ASSERT_EQ(chooser.freshPixels(line, l), want)
                    << w << "x" << h << " level " << l << " (" << line.x0 << ", " << line.y0 << ") to ("
                    << line.x1 << ", " << line.y1 << ")";
            }
        }
    }
}

// Non-square and tiny canvases that start partly covered, several calls
// each, against the literal algorithm: the same pixels on every level and
// the same draws.
TEST(StrokeChooser, NonSquareCanvasesMatchTheOracle) {
    struct Case {
        uint32_t w, h, k;
    };
    const Case cases[] = {{64, 16, 5}, {16, 64, 3}, {128, 8, 4}, {2, 32, 2}, {4, 4, 5}, {32, 32, 1}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(std::to_string(cs.w) + "x" + std::to_string(cs.h));
        uint32_t levels = 0;
        while ((cs.w >> levels) && (cs.h >> levels)) ++levels;
        PencilCanvas c;
        ASSERT_TRUE(c.create(cs.w, cs.h, 24, levels, false));
        c.fillAll(255, 255, 255, 255);
        oracle::Canvas o;
        o.create(cs.w, cs.h, levels);
        Dice dice{cs.w * 31 + cs.h};
        for (uint32_t l = 0; l < levels; ++l) {
            const uint32_t lw = cs.w >> l, lh = cs.h >> l;
            for (uint32_t n = 0; n < lw * lh / 8; ++n) {
                const uint32_t x = dice.next(lw), y = dice.next(lh);
                c.plot(x, y, 10, 20, 30, 255, l);
                o.plot(x, y, l);
            }
        }
        oracle::Lcg rng;
        rng.state = 99 + cs.w;
        setStrokeRandomState(rng.state);
        for (float t : {0.0f, 0.3f, 0.6f, 0.9f}) {
            c.addStrokes(t, 0.5f, cs.k);
            o.addStrokes(rng, t, 0.5f, cs.k);
            ASSERT_EQ(strokeRandomState(), rng.state) << t;
            for (uint32_t l = 0; l < levels; ++l) {
                const uint8_t* p = c.levelPixels(l);
                const std::vector<uint8_t>& q = o.levels[l];
                size_t differ = 0;
                for (size_t i = 0; i < q.size() / 3; ++i)
                    differ += ((p[i * 3] & p[i * 3 + 1] & p[i * 3 + 2]) != 255) != (q[i * 3] != 255);
                EXPECT_EQ(differ, 0u) << "tone " << t << " level " << l;
            }
        }
        c.freePixels();
    }
}
