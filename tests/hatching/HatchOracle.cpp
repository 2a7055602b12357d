#include "HatchOracle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace oracle {

void Canvas::create(uint32_t width, uint32_t height, uint32_t levelCount) {
    w = width;
    h = height;
    levels.clear();
    for (uint32_t l = 0; l < levelCount; ++l) levels.emplace_back(size_t(3) * (w >> l) * (h >> l), 255);
}

void Canvas::plot(uint32_t x, uint32_t y, uint32_t level) {
    const uint32_t lw = w >> level, lh = h >> level;
    x &= lw - 1;
    y &= lh - 1;
    uint8_t* p = &levels[level][(size_t(y) * lw + x) * 3];
    p[0] = p[1] = p[2] = 0;
}

void Canvas::plotDab(uint32_t x, uint32_t y, uint32_t level, uint32_t thickness, bool alongX) {
    if (alongX) {
        if (thickness == 1) {
            plot(x, y, level);
        } else if (thickness == 2) {
            plot(x, y, level);
            plot(x, y + 1, level);
        } else if (thickness == 3) {
            plot(x, y, level);
            plot(x, y - 1, level);
            plot(x, y + 1, level);
        }
    } else {
        if (thickness == 1) {
            plot(x, y, level);
        } else if (thickness == 2) {
            plot(x, y, level);
            plot(x + 1, y + 1, level);
        } else if (thickness == 3) {
            plot(x, y, level);
            plot(x + 1, y, level);
            plot(x - 1, y, level);
        }
    }
}

namespace {

uint32_t thickness(uint32_t i, uint32_t m) {
    if (m == 1) return 0;
    float p = float(i) / float(m - 1);
    if (p < 0.25f) return 1;
    if (p < 0.5f) return 2;
    if (p < 0.75f) return 3;
    if (p < 0.9f) return 2;
    if (p < 0.95f) return 1;
    return 0;
}

}  // namespace

void Canvas::drawStroke(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t level) {
    int32_t dx = int32_t(x1) - int32_t(x0), dy = int32_t(y1) - int32_t(y0);
    int32_t adx = std::abs(dx), ady = std::abs(dy);
    if (adx >= ady) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        int32_t ystep = y0 < y1 ? 1 : -1;
        int32_t e = 2 * ady - adx;
        int32_t x = int32_t(x0), y = int32_t(y0);
        plotDab(uint32_t(x), uint32_t(y), level, 1, true);
        for (int32_t i = 0; i < adx; ++i) {
            if (e >= 0) {
                y += ystep;
                e += 2 * (ady - adx);
            } else {
                e += 2 * ady;
            }
            ++x;
            plotDab(uint32_t(x), uint32_t(y), level, thickness(uint32_t(i), uint32_t(adx)), true);
        }
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        int32_t xstep = x0 < x1 ? 1 : -1;
        int32_t e = 2 * adx - ady;
        int32_t x = int32_t(x0), y = int32_t(y0);
        plotDab(uint32_t(x), uint32_t(y), level, 1, true);
        for (int32_t i = 0; i < ady; ++i) {
            if (e >= 0) {
                x += xstep;
                e += 2 * (adx - ady);
            } else {
                e += 2 * adx;
            }
            ++y;
            plotDab(uint32_t(x), uint32_t(y), level, thickness(uint32_t(i), uint32_t(ady)), false);
        }
    }
}

double Canvas::coverage(uint32_t level) const {
    const std::vector<uint8_t>& b = levels[level];
    uint32_t n = 0;
    for (size_t i = 0; i < b.size(); i += 3)
        if (b[i] < 255 || b[i + 1] < 255 || b[i + 2] < 255) ++n;
    return double(n) / double((w >> level) * (h >> level));
}

void Canvas::addStrokes(Lcg& rng, float t, float threshold, uint32_t k) {
    uint32_t n = uint32_t(levels.size());
    if (n == 0) return;
    int32_t L = int32_t(n) - 1;
    std::vector<uint8_t> scratch(levels[0].size());
    bool direction = true;
    const double inv = 1.0f / 32767.0f;  // a float constant, used in double
    const double W = w, H = h;
    for (;;) {
        const uint32_t ul = uint32_t(L);
        std::vector<uint8_t>& level = levels[ul];
        std::memcpy(scratch.data(), level.data(), level.size());
        direction = !direction;
        double best = 0;
        uint32_t bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        for (uint32_t c = 0; c < k; ++c) {
            uint32_t length = uint32_t(((double(rng.next()) * double(0.7f)) * inv + double(0.3f)) * W);
            uint32_t x0 = rng.next() % w;
            uint32_t y0 = rng.next() % h;
            uint32_t x1, y1;
            double d4 = rng.next();
            if (t < threshold || direction) {
                double j = (d4 * (H * double(0.1f))) * inv - H * double(0.05f);
                x1 = x0 + length;
                y1 = (j < 0 && -j > y0) ? 0 : uint32_t(int32_t(y0) + int32_t(j));
            } else {
                double j = (d4 * (W * double(0.1f))) * inv - W * double(0.05f);
                y1 = y0 + length;
                x1 = (j < 0 && -j > x0) ? 0 : uint32_t(int32_t(x0) + int32_t(j));
            }
            rng.next();  // pressure
            drawStroke(x0 >> ul, y0 >> ul, x1 >> ul, y1 >> ul, ul);
            double cov = coverage(ul);
            if (cov > best) {
                best = cov;
                bx0 = x0;
                by0 = y0;
                bx1 = x1;
                by1 = y1;
            }
            std::memcpy(level.data(), scratch.data(), level.size());
        }
        for (uint32_t i = 0; i <= ul; ++i) {
            rng.next();
            drawStroke(bx0 >> i, by0 >> i, bx1 >> i, by1 >> i, i);
        }
        if (coverage(ul) < t) continue;
        while (L >= 0 && coverage(uint32_t(L)) >= t) --L;
        if (L < 0) return;
    }
}

namespace {

std::vector<Canvas> drawSeries(Lcg& rng, uint32_t size, uint32_t depth, uint32_t candidates,
                               uint32_t levels) {
    const float step = 1.0f / float(depth);
    std::vector<Canvas> canvases(depth);
    for (Canvas& c : canvases) c.create(size, size, levels);
    canvases[depth - 1].addStrokes(rng, 0.0f, 0.5f, candidates);
    float acc = 0;
    for (int32_t i = int32_t(depth) - 2; i >= 0; --i) {
        acc += step;
        canvases[size_t(i)].levels = canvases[size_t(i) + 1].levels;
        canvases[size_t(i)].addStrokes(rng, acc, 0.5f, candidates);
    }
    return canvases;
}

// The texture holds one byte per texel: the canvases' grey, red = green = blue.
std::vector<std::vector<uint8_t>> oneChannel(const std::vector<std::vector<uint8_t>>& rgb) {
    std::vector<std::vector<uint8_t>> out;
    for (const std::vector<uint8_t>& level : rgb) {
        std::vector<uint8_t> grey(level.size() / 3);
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = level[3 * i];
        out.push_back(std::move(grey));
    }
    return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> generate(Lcg& rng, uint32_t size, uint32_t depth,
                                           uint32_t candidates) {
    uint32_t f = 0;
    for (uint32_t s = size; s; s >>= 1) ++f;
    const std::vector<Canvas> canvases = drawSeries(rng, size, depth, candidates, f);
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t l = 0; l < f; ++l) {
        uint32_t d = depth >> l;
        if (d == 0) d = 1;
        std::vector<uint8_t> buf;
        for (uint32_t j = 0; j < d; ++j) {
            const Canvas& c = canvases[j == d - 1 ? depth - 1 : j << l];
            buf.insert(buf.end(), c.levels[l].begin(), c.levels[l].end());
        }
        out.push_back(std::move(buf));
    }
    return oneChannel(out);
}

std::vector<std::vector<uint8_t>> generate(Lcg& rng, uint32_t size, uint32_t depth, uint32_t candidates,
                                           Rule rule) {
    uint32_t f = 0;
    for (uint32_t s = size; s; s >>= 1) ++f;
    const std::vector<Canvas> canvases = drawSeries(rng, size, depth, candidates, f);
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t l = 0; l < f; ++l) {
        const uint32_t s = size >> l;
        const uint32_t d = std::max(depth >> l, 1u);
        const size_t slice = size_t(s) * s * 3;
        std::vector<uint8_t> buf(slice * d, 255);
        std::vector<uint32_t> picks(d, depth);  // depth: paper, or not a canvas
        uint32_t lighter = depth - 1;
        for (uint32_t j = d; j-- > 0;) {
            uint8_t* to = buf.data() + slice * j;
            const float tone = 1.0f - (float(j) + 0.5f) / float(d);
            if (j == d - 1 && d > 1) continue;  // paper
            if ((rule == Rule::Filtered || rule == Rule::Strokes) && l > 0) {
                const std::vector<uint8_t>& up = out[l - 1];
                const uint32_t w = 2 * s, ud = std::max(depth >> (l - 1), 1u);
                const uint32_t z0 = ud > 1 ? 2 * j : 0, nz = ud > 1 ? 2 : 1;
                for (uint32_t y = 0; y < s; ++y)
                    for (uint32_t x = 0; x < s; ++x)
                        for (uint32_t k = 0; k < 3; ++k) {
                            uint32_t sum = 0;
                            for (uint32_t z = z0; z < z0 + nz; ++z)
                                for (uint32_t dy = 0; dy < 2; ++dy)
                                    for (uint32_t dx = 0; dx < 2; ++dx)
                                        sum += up[size_t(z) * w * w * 3 +
                                                  ((size_t(2 * y + dy) * w) + 2 * x + dx) * 3 + k];
                            to[(size_t(y) * s + x) * 3 + k] = uint8_t((sum + 2 * nz) / (4 * nz));
                        }
            } else if (s <= 2) {
                std::memset(to, int(std::lround(255.0f * (1.0f - tone))), slice);
            } else {
                uint32_t best = lighter;
                for (uint32_t c = lighter; c-- > 0;)
                    if (std::fabs(float(canvases[c].coverage(l)) - tone) <=
                        std::fabs(float(canvases[best].coverage(l)) - tone))
                        best = c;
                lighter = best;
                picks[j] = best;
            }
        }
        for (uint32_t j = 0; j < d; ++j)
            if (picks[j] < depth) std::memcpy(buf.data() + slice * j, canvases[picks[j]].levels[l].data(), slice);
        out.push_back(std::move(buf));
    }
    if (rule == Rule::Strokes) {
        for (uint32_t l = 1; l < f; ++l) {
            const uint32_t s = size >> l, d = std::max(depth >> l, 1u);
            if (s <= 2) continue;
            const size_t n = size_t(s) * s;
            std::vector<bool> black(n, false);
            for (int32_t j = int32_t(d) - 1; j >= 0; --j) {
                if (j == int32_t(d) - 1 && d > 1) continue;  // paper
                auto grey = [&](int32_t slice, size_t i) { return out[l][(size_t(slice) * n + i) * 3]; };
                const size_t want = size_t((1.0 - (double(j) + 0.5) / double(d)) * double(n) + 0.5);
                size_t have = 0;
                for (size_t i = 0; i < n; ++i) have += black[i];
                // Darkest grey first; within a grey, darker in slice j - 1
                // first, then row order.
                std::vector<size_t> order;
                for (size_t i = 0; i < n; ++i)
                    if (!black[i]) order.push_back(i);
                const int32_t next = j > 0 ? j - 1 : j;
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                    if (grey(j, a) != grey(j, b)) return grey(j, a) < grey(j, b);
                    return grey(next, a) < grey(next, b);
                });
                for (size_t k = 0; have < want && k < order.size(); ++k, ++have) black[order[k]] = true;
                for (size_t i = 0; i < n; ++i)
                    for (uint32_t c = 0; c < 3; ++c) out[l][(size_t(j) * n + i) * 3 + c] = black[i] ? 0 : 255;
            }
        }
    }
    return oneChannel(out);
}

}  // namespace oracle
