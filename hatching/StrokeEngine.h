#pragma once
// Private to hatching/: the geometry of pencil strokes and the stroke
// chooser shared by PencilCanvas and the hatching series.
//
// The chooser never draws a candidate to measure it: strokes only darken, so
// a candidate's coverage is the level's covered count plus the distinct white
// pixels its dabs would reach (dabs overlap each other and wrap around, hence
// the marks). Only the winner is drawn. Coverage values and comparisons are
// the same double-precision expressions as counting the whole level, so the
// choice, the pixels and the order of random draws are unchanged.
#include "hatching/Canvas.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace nv {
namespace stroke {

constexpr float kInvDraw = 1.0f / 32767.0f;

struct Line {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Line shifted(uint32_t s) const { return Line{x0 >> s, y0 >> s, x1 >> s, y1 >> s}; }
};

// Thickness of the i-th of the M points after a stroke's start; 0: no dab.
inline uint32_t thicknessAt(uint32_t i, uint32_t m) {
    if (m < 2) return 0;  // the position would be 0/0
    const float p = static_cast<float>(i) / static_cast<float>(m - 1);
    if (p < 0.25f) return 1;
    if (p < 0.5f) return 2;
    if (p < 0.75f) return 3;
    if (p < 0.9f) return 2;
    if (p < 0.95f) return 1;
    return 0;
}

// Bresenham from (x0, y0) to (x1, y1), both ends included. start(x, y, alongX)
// gets the first point, step(x, y, i, m, alongX) each of the m others.
template <class Start, class Step>
void bresenham(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, Start start, Step step) {
    const int32_t dx = static_cast<int32_t>(static_cast<int64_t>(x1) - x0);
    const int32_t dy = static_cast<int32_t>(static_cast<int64_t>(y1) - y0);
    const int32_t adx = std::abs(dx), ady = std::abs(dy);
    if (adx >= ady) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const uint32_t ystep = y0 < y1 ? 1u : 0xFFFFFFFFu;
        int32_t e = 2 * ady - adx;
        uint32_t x = x0, y = y0;
        start(x, y, true);
        const uint32_t m = static_cast<uint32_t>(adx);
        for (uint32_t i = 0; i < m; ++i) {
            if (e >= 0) {
                y += ystep;
                e += 2 * (ady - adx);
            } else {
                e += 2 * ady;
            }
            ++x;
            step(x, y, i, m, true);
        }
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const uint32_t xstep = x0 < x1 ? 1u : 0xFFFFFFFFu;
        int32_t e = 2 * adx - ady;
        uint32_t x = x0, y = y0;
        start(x, y, false);
        const uint32_t m = static_cast<uint32_t>(ady);
        for (uint32_t i = 0; i < m; ++i) {
            if (e >= 0) {
                x += xstep;
                e += 2 * (adx - ady);
            } else {
                e += 2 * adx;
            }
            ++y;
            step(x, y, i, m, false);
        }
    }
}

// The pixels of one dab, unwrapped (below 0 wraps through 2^32 and the mask).
template <class F>
void dabPixels(uint32_t x, uint32_t y, uint32_t thickness, bool alongX, F f) {
    if (thickness < 1 || thickness > 3) return;
    f(x, y);
    if (alongX) {
        if (thickness == 2) {
            f(x, y + 1);
        } else if (thickness == 3) {
            f(x, y - 1);
            f(x, y + 1);
        }
    } else {
        if (thickness == 2) {
            f(x + 1, y + 1);
        } else if (thickness == 3) {
            f(x + 1, y);
            f(x - 1, y);
        }
    }
}

// Every dab of a stroke: dab(x, y, thickness, alongX), the start included.
template <class Dab>
void strokeDabs(const Line& l, Dab dab) {
    bresenham(
        l.x0, l.y0, l.x1, l.y1, [&](uint32_t x, uint32_t y, bool) { dab(x, y, 1u, true); },
        [&](uint32_t x, uint32_t y, uint32_t i, uint32_t m, bool alongX) {
            const uint32_t t = thicknessAt(i, m);
            if (t) dab(x, y, t, alongX);
        });
}

// One candidate in level-0 coordinates; draws length, x0, y0 and jitter.
inline Line nextCandidate(uint32_t w, uint32_t h, bool alongX) {
    const double inv = kInvDraw;
    const double d1 = strokeRandom();
    const uint32_t length =
        static_cast<uint32_t>(((d1 * static_cast<double>(0.7f)) * inv + static_cast<double>(0.3f)) * w);
    Line c;
    c.x0 = strokeRandom() % w;
    c.y0 = strokeRandom() % h;
    const double d4 = strokeRandom();
    if (alongX) {
        const double j = (d4 * (h * static_cast<double>(0.1f))) * inv - h * static_cast<double>(0.05f);
        c.x1 = c.x0 + length;
        c.y1 = (j < 0 && -j > c.y0) ? 0u : static_cast<uint32_t>(static_cast<int64_t>(c.y0) + static_cast<int32_t>(j));
    } else {
        const double j = (d4 * (w * static_cast<double>(0.1f))) * inv - w * static_cast<double>(0.05f);
        c.y1 = c.y0 + length;
        c.x1 = (j < 0 && -j > c.x0) ? 0u : static_cast<uint32_t>(static_cast<int64_t>(c.x0) + static_cast<int32_t>(j));
    }
    return c;
}

// First point i of m with a taper position i / (m - 1) at or above thr
// (m when there is none); the position is the same float as thicknessAt's.
inline uint32_t taperBoundary(float thr, uint32_t m) {
    auto pos = [m](uint32_t i) { return static_cast<float>(i) / static_cast<float>(m - 1); };
    uint32_t i = static_cast<uint32_t>(thr * static_cast<float>(m - 1));
    if (i > m) i = m;
    while (i > 0 && pos(i - 1) >= thr) --i;
    while (i < m && pos(i) < thr) ++i;
    return i;
}

// Calls at(index) for every pixel of a stroke at one level (an index may
// repeat): the points and dabs of strokeDabs, with the taper found once per
// stroke instead of per point. Returns true when no index can repeat.
template <class At>
inline bool strokePixels(const Line& l, uint32_t lw, uint32_t lh, At&& pixel) {
    const uint32_t mx = lw - 1, my = lh - 1;
    uint32_t x0 = l.x0, y0 = l.y0, x1 = l.x1, y1 = l.y1;
    const int32_t dx = static_cast<int32_t>(static_cast<int64_t>(x1) - x0);
    const int32_t dy = static_cast<int32_t>(static_cast<int64_t>(y1) - y0);
    const int32_t adx = std::abs(dx), ady = std::abs(dy);
    const bool alongX = adx >= ady;
    const uint32_t m = static_cast<uint32_t>(alongX ? adx : ady);
    auto at = [&](uint32_t x, uint32_t y) { pixel((y & my) * lw + (x & mx)); };

    uint32_t b[5] = {0, 0, 0, 0, 0};
    if (m >= 2) {
        const float thr[5] = {0.25f, 0.5f, 0.75f, 0.9f, 0.95f};
        for (int k = 0; k < 5; ++k) b[k] = taperBoundary(thr[k], m);
    }
    // Points [0, b0) thickness 1, [b0, b1) 2, [b1, b2) 3, [b2, b3) 2, [b3, b4) 1, then none.
    const uint32_t stop = b[4];

    if (alongX) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const uint32_t ystep = y0 < y1 ? 1u : 0xFFFFFFFFu;
        int32_t e = 2 * ady - adx;
        uint32_t x = x0, y = y0;
        at(x, y);
        for (uint32_t i = 0; i < stop; ++i) {
            if (e >= 0) {
                y += ystep;
                e += 2 * (ady - adx);
            } else {
                e += 2 * ady;
            }
            ++x;
            at(x, y);
            if (i >= b[0] && i < b[3]) {
                at(x, y + 1);
                if (i >= b[1] && i < b[2]) at(x, y - 1);
            }
        }
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const uint32_t xstep = x0 < x1 ? 1u : 0xFFFFFFFFu;
        int32_t e = 2 * adx - ady;
        uint32_t x = x0, y = y0;
        at(x, y);
        for (uint32_t i = 0; i < stop; ++i) {
            if (e >= 0) {
                x += xstep;
                e += 2 * (adx - ady);
            } else {
                e += 2 * adx;
            }
            ++y;
            at(x, y);
            if (i >= b[1] && i < b[2]) {
                at(x + 1, y);
                at(x - 1, y);
            } else if (i >= b[0] && i < b[3]) {
                at(x + 1, y + 1);
            }
        }
    }
    // Along x every point has a column of its own and its dab spans at most
    // three rows; along y the diagonal dab can meet the next point's.
    return alongX && m <= lw && lh >= 3;
}

// A surface gives covered(level, index) (read once per level when the
// chooser is made), paint(level, index) (the pixel turns black) and
// drawn(line, level, draw) after each stroke added, with its pressure draw. Pixel
// index = wrapped y * level width + wrapped x. The chooser keeps its own bit
// per pixel and the covered counts, which carry over between calls.
template <class Surface>
class Chooser {
public:
    Chooser(Surface& s, uint32_t w, uint32_t h, uint32_t levelCount) : s_(s), w_(w), h_(h) {
        marks_.assign((size_t(w) * h + 63) / 64, 0);
        for (uint32_t l = 0; l < levelCount; ++l) {
            const uint32_t pixels = (w >> l) * (h >> l);
            std::vector<uint64_t> bits((size_t(pixels) + 63) / 64, 0);
            uint32_t n = 0;
            for (uint32_t i = 0; i < pixels; ++i) {
                if (s.covered(l, i)) {
                    bits[i >> 6] |= uint64_t(1) << (i & 63);
                    ++n;
                }
            }
            bits_.push_back(std::move(bits));
            counts_.push_back(n);
        }
    }

    // Adds strokes until every level up to levelCount reaches t.
    void addStrokes(uint32_t levelCount, float t, float threshold, uint32_t k) {
        if (levelCount == 0 || k == 0 || levelCount > counts_.size()) return;
        int32_t level = static_cast<int32_t>(levelCount) - 1;
        bool direction = true;
        for (;;) {
            const uint32_t L = static_cast<uint32_t>(level);
            direction = !direction;
            // Coverages share the denominator, so comparing counts compares them exactly.
            uint32_t best = 0;
            Line winner;
            for (uint32_t c = 0; c < k; ++c) {
                const Line cand = nextCandidate(w_, h_, t < threshold || direction);
                strokeRandom();  // pressure, unused by the shape
                const uint32_t cov = counts_[L] + countFresh(cand.shifted(L), L);
                if (cov > best) {
                    best = cov;
                    winner = cand;
                }
            }
            for (uint32_t i = 0; i <= L; ++i) {
                const uint32_t d = strokeRandom();
                paint(winner.shifted(i), i);
                s_.drawn(winner.shifted(i), i, d);
            }
            if (coverage(L) < t) continue;
            while (level >= 0 && coverage(static_cast<uint32_t>(level)) >= t) --level;
            if (level < 0) return;
        }
    }

    double coverage(uint32_t level) const {
        const uint32_t pixels = (w_ >> level) * (h_ >> level);
        return static_cast<double>(counts_[level]) / static_cast<double>(pixels);
    }

private:
    uint32_t countFresh(const Line& l, uint32_t level) {
        const uint32_t lw = w_ >> level, lh = h_ >> level;
        const uint64_t* bits = bits_[level].data();
        uint64_t* marks = marks_.data();
        uint32_t fresh = 0;
        // First pass without marks; redone with them when an index could repeat.
        const bool distinct = strokePixels(l, lw, lh, [&](uint32_t i) {
            fresh += static_cast<uint32_t>(~bits[i >> 6] >> (i & 63)) & 1u;
        });
        if (distinct) return fresh;
        fresh = 0;
        strokePixels(l, lw, lh, [&](uint32_t i) {
            const uint64_t seen = bits[i >> 6] | marks[i >> 6];
            fresh += static_cast<uint32_t>(~seen >> (i & 63)) & 1u;
            marks[i >> 6] |= uint64_t(1) << (i & 63);
        });
        strokePixels(l, lw, lh, [&](uint32_t i) { marks[i >> 6] = 0; });
        return fresh;
    }

    void paint(const Line& l, uint32_t level) {
        uint64_t* bits = bits_[level].data();
        uint32_t& count = counts_[level];
        strokePixels(l, w_ >> level, h_ >> level, [&](uint32_t i) {
            const uint64_t bit = uint64_t(1) << (i & 63);
            count += (bits[i >> 6] & bit) == 0;
            bits[i >> 6] |= bit;
            s_.paint(level, i);
        });
    }

    Surface& s_;
    uint32_t w_, h_;
    std::vector<std::vector<uint64_t>> bits_;
    std::vector<uint32_t> counts_;
    std::vector<uint64_t> marks_;
};

}  // namespace stroke
}  // namespace nv
