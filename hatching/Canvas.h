#pragma once
// Canvas textures: CPU-side RGB or RGBA images with their own chain of
// mipmap levels, drawn by the program (pixels, Bresenham lines, fills, grey
// conversion, copies), every drawing operation wrapping around the edges so
// that the image tiles; uploaded to the GL texture when drawing is done.
//
// ToneCanvas is a canvas that darkens itself to a target tone; BlankToneCanvas
// does nothing (plain white tones), PencilCanvas adds tapered pencil strokes,
// the best of a few random candidates each, coarse level first, so that tones
// and levels nest. Its random numbers come from the system's own generator
// below, never from the C library, so the strokes are the same on every run.
//
// Drawing touches CPU memory only; only uploads and the preview call GL. A
// level the canvas does not hold is ignored by every drawing operation.
#include "texture/Texture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nv {

// Mip levels of a square image of that size: floor(log2(size)) + 1.
uint32_t fullMipChain(uint32_t size);
// True for 1, 2, 4, 8 ...; false for 0.
bool isPowerOfTwo(uint32_t v);

// The stroke generator: s = s * 214013 + 2531011, draws (s >> 16) & 0x7FFF.
// Its state starts at 1 with the program and is never reseeded by the
// system; the state accessors serve tests and benchmarks that replay it.
uint32_t strokeRandom();
uint32_t strokeRandomState();
void setStrokeRandomState(uint32_t s);

class Canvas : public Texture {
public:
    // False (nothing allocated) for sizes that are 0 or not powers of two,
    // or a depth other than 24 and 32.
    virtual bool create(uint32_t width, uint32_t height, uint8_t bitsPerPixel, uint32_t levelCount,
                        bool autoMipmap);
    virtual void uploadLevel(uint32_t level);
    virtual void upload();
    virtual void drawLine(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r, uint8_t g,
                          uint8_t b, uint8_t a, uint32_t level);
    virtual void fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t level);
    // Releases the pixels; levelCount keeps its value, nothing may be drawn after.
    virtual void freePixels();
    virtual void toGrey(uint32_t level);
    virtual void drawPreview(float repeat);
    virtual void fillAll(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    // Both canvases must have been created alike.
    virtual void copyFrom(const Canvas& other);

    void plot(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t level);

    // The buffer drawn into at that level (level 0's with autoMipmap); null
    // when it is not held.
    uint8_t* levelPixels(uint32_t level) const;
    uint32_t levelWidth(uint32_t level) const { return level < 32 ? width >> level : 0; }
    uint32_t levelHeight(uint32_t level) const { return level < 32 ? height >> level : 0; }
    uint32_t bytesPerPixel() const { return bitsPerPixel / 8u; }

    std::vector<std::unique_ptr<uint8_t[]>> levels;  // level 0 first
    uint32_t levelCount = 0;
    uint8_t bitsPerPixel = 24;
    bool autoMipmap = false;
};

class ToneCanvas : public Canvas {
public:
    // Darkens every level to at least targetTone; strokes run along x below
    // crossThreshold and alternate axes from it on; candidates tried per stroke.
    virtual void addStrokes(float targetTone, float crossThreshold, uint32_t candidates) = 0;
};

class BlankToneCanvas : public ToneCanvas {
public:
    void addStrokes(float, float, uint32_t) override {}
};

class PencilCanvas : public ToneCanvas {
public:
    // A candidate count of 0 is refused: nothing is drawn, nothing drawn
    // from the generator.
    void addStrokes(float targetTone, float crossThreshold, uint32_t candidates) override;
    // One tapered stroke on one level; the pressure does not shape it.
    virtual void drawStroke(float pressure, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                            uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t level);
    // Fraction of the level's pixels that are not pure white (alpha ignored).
    virtual double coverage(uint32_t level);
    // 1 to 3 pixels across the stroke direction.
    virtual void plotDab(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                         uint32_t level, uint32_t thickness, bool alongX);
};

}  // namespace nv
