#pragma once
// Private to hatching/: the geometry of pencil strokes and the stroke
// chooser shared by PencilCanvas and the hatching series.
//
// The chooser never draws a candidate to measure it: strokes only darken, so
// a candidate's coverage is the level's covered count plus the distinct white
// pixels its dabs would reach, counted a word of bits at a time over runs of
// the stroke (dabs can overlap each other and wrap around: such strokes are
// gathered in a scratch bitmap first). Only the winner is drawn. Coverage is
// count / level pixels for every candidate alike, so comparing counts gives
// the same choices as comparing the double-precision fractions, and the
// pixels and the order of random draws are unchanged.
#include "hatching/Canvas.h"

#include <algorithm>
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

// A horizontal run of pixels in stroke space: u runs along the stroke, v
// across it. Along x, u = x and v = y; along y, u = y and v = x. Unwrapped.
struct Span {
    uint32_t v, u, len;
};

// The pixels of a stroke (strokeDabs' points and dabs) as spans in stroke
// space, one to three per run of points with the same v and thickness. Spans
// may overlap along y (the diagonal dab). Returns true for a stroke along x.
inline bool strokeSpans(const Line& l, std::vector<Span>& out) {
    out.clear();
    const int32_t dx = static_cast<int32_t>(static_cast<int64_t>(l.x1) - l.x0);
    const int32_t dy = static_cast<int32_t>(static_cast<int64_t>(l.y1) - l.y0);
    const bool alongX = std::abs(dx) >= std::abs(dy);
    uint32_t u0 = alongX ? l.x0 : l.y0, v0 = alongX ? l.y0 : l.x0;
    uint32_t u1 = alongX ? l.x1 : l.y1, v1 = alongX ? l.y1 : l.x1;
    if (u0 > u1) {
        std::swap(u0, u1);
        std::swap(v0, v1);
    }
    const int32_t adu = static_cast<int32_t>(u1 - u0);
    const int32_t adv = std::abs(static_cast<int32_t>(static_cast<int64_t>(v1) - v0));
    const uint32_t vstep = v0 < v1 ? 1u : 0xFFFFFFFFu;
    const uint32_t m = static_cast<uint32_t>(adu);
    uint32_t b[5] = {0, 0, 0, 0, 0};
    if (m >= 2) {
        const float thr[5] = {0.25f, 0.5f, 0.75f, 0.9f, 0.95f};
        for (int k = 0; k < 5; ++k) b[k] = taperBoundary(thr[k], m);
    }
    auto flush = [&](uint32_t v, uint32_t t, uint32_t ua, uint32_t len) {
        if (len == 0) return;
        out.push_back({v, ua, len});
        if (alongX) {
            if (t >= 2) out.push_back({v + 1, ua, len});
            if (t == 3) out.push_back({v - 1, ua, len});
        } else {
            if (t == 2) out.push_back({v + 1, ua + 1, len});
            if (t == 3) {
                out.push_back({v + 1, ua, len});
                out.push_back({v - 1, ua, len});
            }
        }
    };
    // The start point has thickness 1, then point i (u0 + i + 1) has the
    // thickness of its segment: [0, b0) 1, [b0, b1) 2, [b1, b2) 3, [b2, b3) 2,
    // [b3, b4) 1, none from b4 on.
    static const uint32_t kThick[5] = {1, 2, 3, 2, 1};
    uint32_t runV = v0, runT = 1, runU = u0, runLen = 1;
    int32_t e = 2 * adv - adu;
    uint32_t v = v0;
    uint32_t i = 0;
    for (int seg = 0; seg < 5; ++seg) {
        const uint32_t t = kThick[seg];
        if (i < b[seg] && t != runT) {
            flush(runV, runT, runU, runLen);
            runV = v;
            runT = t;
            runU = u0 + i + 1;
            runLen = 0;
        }
        for (; i < b[seg]; ++i) {
            if (e >= 0) {
                v += vstep;
                e += 2 * (adv - adu);
                flush(runV, runT, runU, runLen);
                runV = v;
                runU = u0 + i + 1;
                runLen = 0;
            } else {
                e += 2 * adv;
            }
            ++runLen;
        }
    }
    flush(runV, runT, runU, runLen);
    return alongX;
}

// A surface gives covered(level, index) (read once per level when the
// chooser is made), paint(level, index) for each pixel a stroke added turns
// black, and drawn(line, level, draw) after each stroke added, with its
// pressure draw. Pixel index = wrapped y * level width + wrapped x.
//
// The chooser keeps, per level, the covered pixels twice as bits, row by row
// and column by column, so that a stroke along either axis reads whole runs
// of its pixels a word at a time; and the covered counts. Both carry over
// between calls.
template <class Surface>
class Chooser {
public:
    Chooser(Surface& s, uint32_t w, uint32_t h, uint32_t levelCount) : s_(s), w_(w), h_(h) {
        scratch_.assign((size_t(w) * h + 63) / 64, 0);
        for (uint32_t l = 0; l < levelCount; ++l) {
            const uint32_t lw = w >> l, lh = h >> l, pixels = lw * lh;
            rows_.emplace_back((size_t(pixels) + 63) / 64, 0);
            cols_.emplace_back((size_t(pixels) + 63) / 64, 0);
            uint32_t n = 0;
            for (uint32_t y = 0; y < lh; ++y)
                for (uint32_t x = 0; x < lw; ++x)
                    if (s.covered(l, y * lw + x)) {
                        setBit(rows_[l], y * lw + x);
                        setBit(cols_[l], x * lh + y);
                        ++n;
                    }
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
    static void setBit(std::vector<uint64_t>& b, uint32_t i) { b[i >> 6] |= uint64_t(1) << (i & 63); }

    // Inline, so that a build without the popcnt instruction makes no call.
    static uint32_t bitCount(uint64_t v) {
        v = v - ((v >> 1) & 0x5555555555555555ull);
        v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
    }

    static uint32_t log2Of(uint32_t powerOfTwo) {
        uint32_t n = 0;
        while ((1u << n) < powerOfTwo) ++n;
        return n;
    }

    // f(word, mask) for the bits of a span at a level, wrapped: lines of lu
    // bits, lv lines.
    template <class F>
    static void spanWords(const Span& sp, uint32_t lu, uint32_t lv, F f) {
        const uint64_t base = uint64_t(sp.v & (lv - 1)) * lu;
        const uint32_t len = sp.len < lu ? sp.len : lu;
        const uint32_t a = sp.u & (lu - 1);
        auto piece = [&](uint32_t s, uint32_t e) {
            uint64_t pos = base + s, end = base + e;
            while (pos < end) {
                const uint32_t off = static_cast<uint32_t>(pos & 63);
                const uint64_t n = std::min<uint64_t>(64 - off, end - pos);
                const uint64_t mask = (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << off;
                f(static_cast<size_t>(pos >> 6), mask);
                pos += n;
            }
        };
        if (a + len <= lu) {
            piece(a, a + len);
        } else {
            piece(a, lu);
            piece(0, a + len - lu);
        }
    }

    uint32_t countFresh(const Line& l, uint32_t level) {
        const bool alongX = strokeSpans(l, spans_);
        const uint32_t lw = w_ >> level, lh = h_ >> level;
        const uint32_t lu = alongX ? lw : lh, lv = alongX ? lh : lw;
        const uint64_t* bits = (alongX ? rows_ : cols_)[level].data();
        uint32_t fresh = 0;
        // Along x the spans cannot overlap while the stroke is no longer than
        // a line and its dabs fit across the level.
        const uint32_t reach = std::abs(static_cast<int32_t>(static_cast<int64_t>(l.x1) - l.x0));
        if (alongX && reach <= lu && lv >= 3) {
            for (const Span& sp : spans_)
                spanWords(sp, lu, lv, [&](size_t w, uint64_t mask) {
                    fresh += bitCount(mask & ~bits[w]);
                });
            return fresh;
        }
        touched_.clear();
        for (const Span& sp : spans_)
            spanWords(sp, lu, lv, [&](size_t w, uint64_t mask) {
                if (!scratch_[w]) touched_.push_back(w);
                scratch_[w] |= mask;
            });
        for (size_t w : touched_) {
            fresh += bitCount(scratch_[w] & ~bits[w]);
            scratch_[w] = 0;
        }
        return fresh;
    }

    void paint(const Line& l, uint32_t level) {
        const bool alongX = strokeSpans(l, spans_);
        const uint32_t lw = w_ >> level, lh = h_ >> level;
        const uint32_t lu = alongX ? lw : lh, lv = alongX ? lh : lw;
        std::vector<uint64_t>& major = (alongX ? rows_ : cols_)[level];
        std::vector<uint64_t>& minor = (alongX ? cols_ : rows_)[level];
        uint32_t& count = counts_[level];
        const uint32_t shift = log2Of(lu);
        for (const Span& sp : spans_)
            spanWords(sp, lu, lv, [&](size_t w, uint64_t mask) {
                uint64_t fresh = mask & ~major[w];
                major[w] |= mask;
                while (fresh) {
                    const uint32_t pos = static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(fresh)));
                    fresh &= fresh - 1;
                    const uint32_t v = pos >> shift, u = pos & (lu - 1);
                    const uint32_t x = alongX ? u : v, y = alongX ? v : u;
                    setBit(minor, alongX ? x * lh + y : y * lw + x);
                    s_.paint(level, y * lw + x);
                    ++count;
                }
            });
    }

    Surface& s_;
    uint32_t w_, h_;
    std::vector<std::vector<uint64_t>> rows_, cols_;
    std::vector<uint32_t> counts_;
    std::vector<uint64_t> scratch_;
    std::vector<size_t> touched_;
    std::vector<Span> spans_;
};

}  // namespace stroke
}  // namespace nv
