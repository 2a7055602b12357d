#include "hatching/Canvas.h"
#include "hatching/StrokeEngine.h"

namespace nv {

namespace {

// The canvas's own pixels as a stroke surface. Candidates are measured, not
// drawn; each stroke added is drawn through drawStroke.
class CanvasSurface {
public:
    explicit CanvasSurface(PencilCanvas& c) : c_(c), bpp_(c.bytesPerPixel()) {
        for (uint32_t l = 0; l < c.levelCount; ++l) bufs_.push_back(c.levelPixels(l));
    }
    bool blank() const { return false; }
    bool covered(uint32_t l, uint32_t idx) const {
        const uint8_t* p = bufs_[l] + size_t(idx) * bpp_;
        return (p[0] & p[1] & p[2]) != 255;
    }
    void paintRowBits(uint32_t, size_t, uint64_t) {}
    void drawn(const stroke::Line& l, uint32_t level, uint32_t draw) {
        c_.drawStroke(static_cast<float>(draw * static_cast<double>(stroke::kInvDraw)), l.x0, l.y0, l.x1,
                      l.y1, 0, 0, 0, 255, level);
    }

private:
    PencilCanvas& c_;
    uint32_t bpp_;
    std::vector<uint8_t*> bufs_;
};

}  // namespace

void PencilCanvas::addStrokes(float targetTone, float crossThreshold, uint32_t candidates) {
    // Stroke positions wrap by masks: sizes other than create's powers of two are refused.
    if (candidates == 0 || levelCount == 0 || !isPowerOfTwo(width) || !isPowerOfTwo(height)) return;
    for (uint32_t l = 0; l < levelCount; ++l)
        if (!levelPixels(l)) return;  // freed, or levels the size does not have
    CanvasSurface surface(*this);
    stroke::Chooser<CanvasSurface> chooser(surface, width, height, levelCount);
    chooser.addStrokes(levelCount, targetTone, crossThreshold, candidates);
}

void PencilCanvas::drawStroke(float, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r,
                              uint8_t g, uint8_t b, uint8_t a, uint32_t level) {
    stroke::strokeDabs(stroke::Line{x0, y0, x1, y1},
                       [&](uint32_t x, uint32_t y, uint32_t thickness, bool alongX) {
                           plotDab(x, y, r, g, b, a, level, thickness, alongX);
                       });
}

double PencilCanvas::coverage(uint32_t level) {
    const uint8_t* p = levelPixels(level);
    if (!p) return 0;
    const uint32_t bpp = bytesPerPixel();
    const uint32_t pixels = levelWidth(level) * levelHeight(level);
    uint32_t n = 0;
    for (uint32_t i = 0; i < pixels; ++i, p += bpp) n += (p[0] & p[1] & p[2]) != 255;
    return static_cast<double>(n) / static_cast<double>(pixels);
}

void PencilCanvas::plotDab(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                           uint32_t level, uint32_t thickness, bool alongX) {
    stroke::dabPixels(x, y, thickness, alongX,
                      [&](uint32_t px, uint32_t py) { plot(px, py, r, g, b, a, level); });
}

}  // namespace nv
