#pragma once
// The hatching series computed the slow, literal way, independent of the
// product code: every candidate is drawn into the level, the whole level is
// counted, and the level is restored from a scratch copy. Tests and the
// benchmark compare the product generator's bytes with it.
#include <cstdint>
#include <vector>

namespace oracle {

// The stroke generator, with its own state.
struct Lcg {
    uint32_t state = 1;
    uint32_t next() {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7FFFu;
    }
};

// A 24-bit canvas with its full chain of levels.
struct Canvas {
    uint32_t w = 0, h = 0;
    std::vector<std::vector<uint8_t>> levels;

    void create(uint32_t width, uint32_t height, uint32_t levelCount);
    void plot(uint32_t x, uint32_t y, uint32_t level);  // black
    void plotDab(uint32_t x, uint32_t y, uint32_t level, uint32_t thickness, bool alongX);
    void drawStroke(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t level);
    double coverage(uint32_t level) const;
    void addStrokes(Lcg& rng, float t, float threshold, uint32_t k);
};

// The bytes of every level of the 3D texture, level 0 first: one grey byte
// per texel (the canvases' red, which equals their green and blue).
std::vector<std::vector<uint8_t>> generate(Lcg& rng, uint32_t size, uint32_t depth, uint32_t candidates);

// The same series under the other level rules, word for word as they read:
// ToneMatched - slice j of a level with d slices stands for the tone
// 1 - (j + 0.5) / d and takes that level of the nearest-covering canvas no
// lighter than the next lighter slice's (the darkest of equals), the
// lightest slice paper, levels of 2 x 2 or fewer flat greys of the tone;
// Filtered - level 0 so, every smaller level the rounded mean of the
// 2 x 2 x 2 texels above it (2 x 2 under a single slice), the lightest slice
// paper; Strokes - as Filtered, then every averaged slice of a level wider
// than 2, lightest first (paper left), black where the next lighter slice is
// and on its other texels darkest first (ties: darker in the next darker
// slice, then row order) until round(tone x texels) are black.
enum class Rule { ToneMatched, Filtered, Strokes };
std::vector<std::vector<uint8_t>> generate(Lcg& rng, uint32_t size, uint32_t depth, uint32_t candidates,
                                           Rule rule);

}  // namespace oracle
