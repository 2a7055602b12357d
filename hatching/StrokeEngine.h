#pragma once
// Private to hatching/: the geometry of pencil strokes and the stroke
// chooser shared by PencilCanvas and the hatching series.
//
// The chooser never draws a candidate to measure it: strokes only darken, so
// a candidate's coverage is the level's covered count plus the distinct white
// pixels its dabs would reach. A stroke is walked run by run (points with the
// same offset across it), not point by point; its spans are merged line by
// line into disjoint runs and counted a word of bits at a time against
// bitmaps of the covered pixels (strokes that could wrap onto themselves are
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

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
// Counting is mostly population counts: use the instruction where the CPU
// has it even when the build does not assume it.
#define NV_STROKE_POPCNT 1
#define NV_STROKE_INLINE __attribute__((always_inline)) inline
#else
#define NV_STROKE_POPCNT 0
#define NV_STROKE_INLINE inline
#endif

namespace nv {
namespace stroke {

#if NV_STROKE_POPCNT
inline bool hasPopcnt() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") != 0;
    }();
    return has;
}
#endif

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
    // Sizes are powers of two: the remainders are masks.
    c.x0 = strokeRandom() & (w - 1);
    c.y0 = strokeRandom() & (h - 1);
    const double d4 = strokeRandom();
    if (alongX) {
        const double j = (d4 * (h * static_cast<double>(0.1f))) * inv - h * static_cast<double>(0.05f);
        c.x1 = c.x0 + length;
        c.y1 = (j < 0 && -j > c.y0)
                   ? 0u
                   : static_cast<uint32_t>(static_cast<int64_t>(c.y0) + static_cast<int32_t>(j));
    } else {
        const double j = (d4 * (w * static_cast<double>(0.1f))) * inv - w * static_cast<double>(0.05f);
        c.y1 = c.y0 + length;
        c.x1 = (j < 0 && -j > c.x0)
                   ? 0u
                   : static_cast<uint32_t>(static_cast<int64_t>(c.x0) + static_cast<int32_t>(j));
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

// A stroke in stroke space: u runs along the stroke, v across it (along x,
// u = x and v = y; along y, u = y and v = x), unwrapped, the ends ordered so
// that u increases: the start point (u0, v0), then m points, point i at
// u0 + i + 1. Only points below dabEnd get a dab.
struct Shape {
    bool alongX = true;
    uint32_t u0 = 0, v0 = 0, v1 = 0, m = 0, adv = 0, vstep = 1, dabEnd = 0;
    uint32_t b[5] = {0, 0, 0, 0, 0};  // taper boundaries, see thicknessAt
};

// The taper boundaries of strokes of m points, computed once per m.
class TaperTable {
public:
    explicit TaperTable(uint32_t maxM) : b_(size_t(maxM) + 1), known_(size_t(maxM) + 1, 0) {}
    const uint32_t* get(uint32_t m) {
        if (m >= b_.size()) {
            fill(m, extra_);
            return extra_;
        }
        if (!known_[m]) {
            fill(m, b_[m].v);
            known_[m] = 1;
        }
        return b_[m].v;
    }

private:
    struct Five {
        uint32_t v[5];
    };
    static void fill(uint32_t m, uint32_t* out) {
        const float thr[5] = {0.25f, 0.5f, 0.75f, 0.9f, 0.95f};
        for (int k = 0; k < 5; ++k) out[k] = m >= 2 ? taperBoundary(thr[k], m) : 0;
    }
    std::vector<Five> b_;
    std::vector<uint8_t> known_;
    uint32_t extra_[5] = {0, 0, 0, 0, 0};
};

inline Shape strokeShape(const Line& l, TaperTable& taper) {
    Shape sh;
    const int32_t dx = static_cast<int32_t>(static_cast<int64_t>(l.x1) - l.x0);
    const int32_t dy = static_cast<int32_t>(static_cast<int64_t>(l.y1) - l.y0);
    sh.alongX = std::abs(dx) >= std::abs(dy);
    uint32_t u0 = sh.alongX ? l.x0 : l.y0, v0 = sh.alongX ? l.y0 : l.x0;
    uint32_t u1 = sh.alongX ? l.x1 : l.y1, v1 = sh.alongX ? l.y1 : l.x1;
    if (u0 > u1) {
        std::swap(u0, u1);
        std::swap(v0, v1);
    }
    sh.u0 = u0;
    sh.v0 = v0;
    sh.v1 = v1;
    sh.m = u1 - u0;
    sh.adv = static_cast<uint32_t>(std::abs(static_cast<int32_t>(static_cast<int64_t>(v1) - v0)));
    sh.vstep = v0 < v1 ? 1u : 0xFFFFFFFFu;
    if (sh.m >= 2) {
        const uint32_t* b = taper.get(sh.m);
        for (int k = 0; k < 5; ++k) sh.b[k] = b[k];
        sh.dabEnd = sh.b[4];
    }
    return sh;
}

// At least as many as the pixels of the stroke: the start and one per
// thickness of each dab, overlaps and wrapping uncounted.
inline uint32_t pixelBound(const Shape& sh) {
    if (sh.dabEnd == 0) return 1;
    const uint32_t* b = sh.b;
    return 1 + b[0] + 2 * (b[1] - b[0]) + 3 * (b[2] - b[1]) + 2 * (b[3] - b[2]) + (b[4] - b[3]);
}

// The pixels of a stroke (strokeDabs' points and dabs) as spans in stroke
// space: emit(v, u, len), a few per run of points with the same v. Spans may
// overlap (the diagonal dab along y). The Bresenham walk is followed per run,
// not per point: point i lies floor((2 adv (i + 1) + m) / (2 m)) steps across
// from the start.
template <class Emit>
void shapeSpans(const Shape& sh, Emit emit) {
    emit(sh.v0, sh.u0, 1u);
    const uint32_t end = sh.dabEnd;
    if (end == 0) return;
    const uint64_t m = sh.m, adv = sh.adv;
    const uint32_t b0 = sh.b[0], b1 = sh.b[1], b2 = sh.b[2], b3 = sh.b[3];
    // Points [pa, pb) with the same v: the centres, then what of them lies in
    // the thicker parts of the taper ([b0, b3) at least 2, [b1, b2) 3), each
    // line's spans in order of u.
    auto part = [&](uint32_t v, uint32_t pa, uint32_t pb, uint32_t from, uint32_t to, uint32_t du) {
        const uint32_t x = pa > from ? pa : from, y = pb < to ? pb : to;
        if (x < y) emit(v, sh.u0 + x + 1 + du, y - x);
    };
    // The first point with k + 1 steps is ceil(m (2k + 1) / (2 adv)) - 1. The
    // quotient grows by 2m / (2 adv) per step, carried as quotient and
    // remainder, so the divisions are made once per stroke.
    uint32_t k = 2 * adv >= m ? 1u : 0u;  // steps at point 0
    uint64_t q = 0, r = 0, dq = 0, dr = 0;
    const uint64_t den = 2 * adv;
    if (adv != 0) {
        const uint64_t num = m * (2 * k + 1) + den - 1;
        q = num / den;
        r = num % den;
        dq = (2 * m) / den;
        dr = (2 * m) % den;
    }
    uint32_t i = 0;
    while (i < end) {
        // First point of the next run: the first with k + 1 steps.
        uint32_t next = end;
        if (adv != 0) {
            if (q - 1 < end) next = static_cast<uint32_t>(q - 1);
            q += dq;
            r += dr;
            if (r >= den) {
                r -= den;
                ++q;
            }
        }
        const uint32_t v = sh.v0 + sh.vstep * k;
        emit(v, sh.u0 + i + 1, next - i);
        if (sh.alongX) {
            part(v + 1, i, next, b0, b3, 0);
            part(v - 1, i, next, b1, b2, 0);
        } else {
            // Thickness 2 sets the diagonal neighbour, 3 both across.
            part(v + 1, i, next, b0, b1, 1);
            part(v + 1, i, next, b1, b2, 0);
            part(v - 1, i, next, b1, b2, 0);
            part(v + 1, i, next, b2, b3, 1);
        }
        i = next;
        ++k;
    }
}

// A surface gives covered(level, index) (read once per level when the
// chooser is made, unless blank() says every level starts white),
// paintRowBits(level, word, bits) for the pixels a stroke added turns black
// (bit b of word w is pixel index 64 w + b), and drawn(line, level, draw)
// after each stroke added, with its pressure draw. Pixel index = wrapped y *
// level width + wrapped x; the width and height are powers of two.
//
// The chooser keeps, per level, the covered pixels twice as bits, row by row
// and column by column, so that a stroke along either axis reads whole runs
// of its pixels a word at a time; and the covered counts. Both carry over
// between calls.
template <class Surface>
class Chooser {
public:
    Chooser(Surface& s, uint32_t w, uint32_t h, uint32_t levelCount)
        : s_(s), w_(w), h_(h), taper_(w + h + 2) {
        scratch_.assign((size_t(w) * h + 63) / 64, 0);
        rowEnds_.assign(size_t(w) + h + 4, Run{0, 0});
        const bool blank = s.blank();
        for (uint32_t l = 0; l < levelCount; ++l) {
            const uint32_t lw = w >> l, lh = h >> l, pixels = lw * lh;
            rows_.emplace_back((size_t(pixels) + 63) / 64, 0);
            cols_.emplace_back((size_t(pixels) + 63) / 64, 0);
            uint32_t n = 0;
            for (uint32_t y = 0; y < lh && !blank; ++y)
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
            // On a level covered all over every candidate ties, and the first wins.
            const bool full = counts_[L] == levelPixels(L);
            for (uint32_t c = 0; c < k; ++c) {
                const Line cand = nextCandidate(w_, h_, t < threshold || direction);
                strokeRandom();  // pressure, unused by the shape
                uint32_t cov = counts_[L];
                if (!full) {
                    // A candidate with fewer pixels than the best one's fresh
                    // ones cannot win: it is not counted.
                    const Shape sh = strokeShape(cand.shifted(L), taper_);
                    if (cov + pixelBound(sh) > best) cov += freshOfShape(sh, L);
                }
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
        return static_cast<double>(counts_[level]) / static_cast<double>(levelPixels(level));
    }

    uint32_t levelPixels(uint32_t level) const { return (w_ >> level) * (h_ >> level); }

    // The white pixels a stroke (in that level's coordinates) would cover.
    uint32_t freshPixels(const Line& l, uint32_t level) {
        return freshOfShape(strokeShape(l, taper_), level);
    }

private:
    struct Run {
        uint32_t s, e;  // e == 0: none
    };

    static void setBit(std::vector<uint64_t>& b, uint32_t i) { b[i >> 6] |= uint64_t(1) << (i & 63); }

    // Inline, so that a build without the popcnt instruction makes no call;
    // kHw: the CPU has the popcnt instruction (checked by the caller).
    template <bool kHw>
    static uint32_t bitCount(uint64_t v) {
#if NV_STROKE_POPCNT
        // The instruction by hand: the lambdas of a popcnt-targeted caller are
        // not compiled for it, and the builtin there calls the compiler's helper.
        if (kHw) {
#if defined(__x86_64__)
            uint64_t n;
            __asm__("popcntq %1, %0" : "=r"(n) : "r"(v) : "cc");
            return static_cast<uint32_t>(n);
#else
            uint32_t lo, hi;
            __asm__("popcntl %1, %0" : "=r"(lo) : "r"(static_cast<uint32_t>(v)) : "cc");
            __asm__("popcntl %1, %0" : "=r"(hi) : "r"(static_cast<uint32_t>(v >> 32)) : "cc");
            return lo + hi;
#endif
        }
#else
        if (kHw) return static_cast<uint32_t>(__builtin_popcountll(v));
#endif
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

    // f(word, mask) for the bits [pos, end) of a bitmap, end > pos.
    template <class F>
    static void rangeWords(uint64_t pos, uint64_t end, F f) {
        size_t w = static_cast<size_t>(pos >> 6);
        const size_t last = static_cast<size_t>((end - 1) >> 6);
        const uint64_t head = ~uint64_t(0) << (pos & 63);
        const uint64_t tail = ~uint64_t(0) >> (63 - ((end - 1) & 63));
        if (w == last) {
            f(w, head & tail);
            return;
        }
        f(w, head);
        for (++w; w < last; ++w) f(w, ~uint64_t(0));
        f(last, tail);
    }

    // f(word, mask) for the bits of a span at a level, wrapped: lines of lu
    // bits, lv lines.
    template <class F>
    static void spanWords(uint32_t v, uint32_t u, uint32_t len, uint32_t lu, uint32_t lv, F f) {
        const uint64_t base = uint64_t(v & (lv - 1)) * lu;
        if (len > lu) len = lu;
        const uint32_t a = u & (lu - 1);
        if (a + len <= lu) {
            rangeWords(base + a, base + a + len, f);
        } else {
            rangeWords(base + a, base + lu, f);
            rangeWords(base, base + a + len - lu, f);
        }
    }

    // f(v, u, len) for the stroke's pixels as disjoint runs, each run wrapped
    // at most once, and true; or false, having passed only some of them,
    // when the stroke may wrap onto itself or its spans come out of order.
    // The stroke's pixels lie in dabEnd + 2 columns and adv + 3 lines of
    // stroke space; when those fit in the level nothing wraps onto the
    // stroke itself, and the spans of each line, which come in order of u,
    // merge into runs.
    template <class F>
    bool mergedSpans(const Shape& sh, uint32_t lu, uint32_t lv, F f) {
        const uint32_t lines = sh.adv + 3;
        if (sh.dabEnd + 2 > lu || lines > lv) return false;
        const uint32_t vLow = (sh.v0 < sh.v1 ? sh.v0 : sh.v1) - 1;
        Run* rows = rowEnds_.data();
        bool ordered = true;
        shapeSpans(sh, [&](uint32_t v, uint32_t u, uint32_t len) {
            Run& r = rows[v - vLow];
            if (r.e == 0) {
                r = Run{u, u + len};
            } else if (u < r.s) {
                ordered = false;
            } else if (u <= r.e) {
                if (u + len > r.e) r.e = u + len;
            } else {
                f(v, r.s, r.e - r.s);
                r = Run{u, u + len};
            }
        });
        for (uint32_t i = 0; i < lines; ++i) {
            if (rows[i].e) f(vLow + i, rows[i].s, rows[i].e - rows[i].s);
            rows[i].e = 0;
        }
        return ordered;
    }

    uint32_t freshOfShape(const Shape& sh, uint32_t level) {
#if NV_STROKE_POPCNT
        if (hasPopcnt()) return countFreshHw(sh, level);
#endif
        return countFreshWith<false>(sh, level);
    }

#if NV_STROKE_POPCNT
    __attribute__((target("popcnt"))) uint32_t countFreshHw(const Shape& sh, uint32_t level) {
        return countFreshWith<true>(sh, level);
    }
#endif
    template <bool kHw>
    NV_STROKE_INLINE uint32_t countFreshWith(const Shape& sh, uint32_t level) {
        const uint32_t lw = w_ >> level, lh = h_ >> level;
        const uint32_t lu = sh.alongX ? lw : lh, lv = sh.alongX ? lh : lw;
        const uint64_t* bits = (sh.alongX ? rows_ : cols_)[level].data();
        uint32_t fresh = 0;
        if (mergedSpans(sh, lu, lv, [&](uint32_t v, uint32_t u, uint32_t len) {
                spanWords(v, u, len, lu, lv,
                          [&](size_t w, uint64_t mask) { fresh += bitCount<kHw>(mask & ~bits[w]); });
            }))
            return fresh;
        // Otherwise the stroke's bits are gathered in the scratch bitmap first.
        fresh = 0;
        touched_.clear();
        shapeSpans(sh, [&](uint32_t v, uint32_t u, uint32_t len) {
            spanWords(v, u, len, lu, lv, [&](size_t w, uint64_t mask) {
                if (!scratch_[w]) touched_.push_back(w);
                scratch_[w] |= mask;
            });
        });
        for (size_t w : touched_) {
            fresh += bitCount<kHw>(scratch_[w] & ~bits[w]);
            scratch_[w] = 0;
        }
        return fresh;
    }

    // Painting is idempotent, so a merged walk that gives up part-way is
    // simply followed by the plain one.
    void paint(const Line& l, uint32_t level) {
        if (counts_[level] == levelPixels(level)) return;  // nothing left to blacken
        const Shape sh = strokeShape(l, taper_);
        const uint32_t lw = w_ >> level, lh = h_ >> level;
        if (sh.alongX) paintAlong<true>(sh, level, lw, lh);
        else paintAlong<false>(sh, level, lh, lw);
    }

    // The surface hears of the fresh pixels a word of the row bitmap at a
    // time: whole words along x, single bits along y.
    template <bool kAlongX>
    void paintAlong(const Shape& sh, uint32_t level, uint32_t lu, uint32_t lv) {
        uint64_t* major = (kAlongX ? rows_ : cols_)[level].data();
        uint64_t* minor = (kAlongX ? cols_ : rows_)[level].data();
        uint32_t& count = counts_[level];
        const uint32_t shift = log2Of(lu), uMask = lu - 1;
        auto word = [&](size_t w, uint64_t mask) {
            uint64_t fresh = mask & ~major[w];
            if (!fresh) return;
            major[w] |= fresh;
            if (kAlongX) s_.paintRowBits(level, w, fresh);
            const uint32_t wbase = static_cast<uint32_t>(w * 64);
            if (lu >= 64 && lv >= 64 && !(lv & 63)) {
                // The word is one line, and its pixels lie in one bit
                // position of words lv / 64 apart in the minor bitmap.
                const uint32_t pv = wbase >> shift, uBase = wbase & uMask;
                const uint64_t bit = uint64_t(1) << (pv & 63);
                uint64_t* col = minor + (pv >> 6);
                const uint32_t stride = lv >> 6;
                do {
                    const uint32_t pu = uBase + static_cast<uint32_t>(__builtin_ctzll(fresh));
                    fresh &= fresh - 1;
                    col[size_t(pu) * stride] |= bit;
                    if (!kAlongX) s_.paintRowBits(level, (size_t(pu) * lv + pv) >> 6, bit);
                    ++count;
                } while (fresh);
                return;
            }
            do {
                const uint32_t pos = wbase + static_cast<uint32_t>(__builtin_ctzll(fresh));
                fresh &= fresh - 1;
                // The minor bitmap indexes the pixel the other way round.
                const uint32_t other = (pos & uMask) * lv + (pos >> shift);
                const uint64_t bit = uint64_t(1) << (other & 63);
                minor[other >> 6] |= bit;
                if (!kAlongX) s_.paintRowBits(level, other >> 6, bit);
                ++count;
            } while (fresh);
        };
        auto span = [&](uint32_t v, uint32_t u, uint32_t len) { spanWords(v, u, len, lu, lv, word); };
        if (!mergedSpans(sh, lu, lv, span)) shapeSpans(sh, span);
    }

    Surface& s_;
    uint32_t w_, h_;
    std::vector<std::vector<uint64_t>> rows_, cols_;
    std::vector<uint32_t> counts_;
    std::vector<uint64_t> scratch_;
    std::vector<size_t> touched_;
    std::vector<Run> rowEnds_;
    TaperTable taper_;
};

}  // namespace stroke
}  // namespace nv
