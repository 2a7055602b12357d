/*
 * Keeps an image's mipmap levels in CPU memory, draws into them and sends them to GL. Drawing goes
 * through levelPixels(), which turns a level number into a buffer or null, and null makes the
 * operation do nothing. create() must come first, since it sets the sizes and allocates both the
 * buffers and the GL name; upload() then has to follow drawing for the texture to show it. With
 * autoMipmap only level 0 is stored and the smaller levels are derived at upload.
 */
#include "hatching/Canvas.h"

#include "core/EngineContext.h"
#include "hatching/StrokeEngine.h"

#include <cstring>

namespace nv {

bool Canvas::create(uint32_t w, uint32_t h, uint8_t bits, uint32_t count, bool autoMip) {
    if (!isPowerOfTwo(w) || !isPowerOfTwo(h) || (bits != 24 && bits != 32)) return false;
    width = w;
    height = h;
    // The mipmapping filter is chosen only for a complete chain, because GL treats a texture with
    // missing levels as incomplete under it. The test uses the requested count, before autoMip
    // reduces what is stored to one level.
    minFilter = count == fullMipChain(w) ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
    levelCount = autoMip ? 1 : count;
    bitsPerPixel = bits;
    autoMipmap = autoMip;
    levels.clear();
    levels.reserve(levelCount);
    for (uint32_t l = 0; l < levelCount; ++l) {
        // Contents stay undefined until drawn: no zero fill.
        const size_t n = size_t(bits / 8u) * levelWidth(l) * levelHeight(l);
        // A level shifted down to zero size still gets one byte, so that indices in levels match
        // level numbers.
        levels.emplace_back(new uint8_t[n ? n : 1]);
    }
    releaseGlName();
    GLuint n = 0;
    glGenTextures(1, &n);
    glName = n;
    return true;
}

uint8_t* Canvas::levelPixels(uint32_t level) const {
    if (levelWidth(level) == 0 || levelHeight(level) == 0) return nullptr;
    // With autoMipmap every level of non-zero size maps to buffer 0, which is why fill() and
    // toGrey() turn away other levels themselves.
    const uint32_t held = autoMipmap ? 0 : level;
    // The second test catches a canvas after freePixels(), where levelCount is unchanged but
    // levels is empty.
    if (held >= levelCount || held >= levels.size()) return nullptr;
    return levels[held].get();
}

void Canvas::uploadLevel(uint32_t level) {
    bindWithParameters(GL_TEXTURE_2D);
    const bool rgba = bitsPerPixel == 32;
    const GLenum format = rgba ? GL_RGBA : GL_RGB;
    if (!autoMipmap) {
        const uint8_t* px = levelPixels(level);
        if (!px) return;
        // The internal format is given as a component count, 3 or 4, which legacy GL accepts in
        // place of a format name.
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(bytesPerPixel()),
                     static_cast<GLsizei>(levelWidth(level)), static_cast<GLsizei>(levelHeight(level)),
                     0, format, GL_UNSIGNED_BYTE, px);
        return;
    }
    // Whatever level was asked for, the base image is sent and the whole chain rebuilt from it.
    const uint8_t* px = levelPixels(0);
    if (!px) return;
    const GLint internal = rgba ? GL_RGBA8 : GL_RGB8;
    EngineContext* e = engineContext();
    if (e && e->gl.caps.supports_generate_mipmap) {
        // Must be set before the upload, since it is the change to the base level that triggers
        // generation.
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
        glTexImage2D(GL_TEXTURE_2D, 0, internal, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, format, GL_UNSIGNED_BYTE, px);
    } else {
        gluBuild2DMipmaps(GL_TEXTURE_2D, internal, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height), format, GL_UNSIGNED_BYTE, px);
    }
}

void Canvas::upload() {
    if (autoMipmap) {
        uploadLevel(0);
        return;
    }
    for (uint32_t l = 0; l < levelCount; ++l) uploadLevel(l);
}

void Canvas::plot(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t level) {
    uint8_t* buf = levelPixels(level);
    if (!buf) return;
    const uint32_t lw = levelWidth(level);
    // Masking wraps only because sizes are powers of two: at width 256, x = 260 lands on 4, and an
    // unsigned -1 lands on 255.
    const uint32_t xw = x & (lw - 1), yw = y & (levelHeight(level) - 1);
    uint8_t* p = buf + (size_t(yw) * lw + xw) * bytesPerPixel();
    p[0] = r;
    p[1] = g;
    p[2] = b;
    if (bitsPerPixel == 32) p[3] = a;
}

void Canvas::drawLine(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r, uint8_t g,
                      uint8_t b, uint8_t a, uint32_t level) {
    // Both callbacks plot the same way and ignore their extra arguments. End points may lie
    // outside the image, as plot() wraps each pixel.
    stroke::bresenham(
        x0, y0, x1, y1, [&](uint32_t x, uint32_t y, bool) { plot(x, y, r, g, b, a, level); },
        [&](uint32_t x, uint32_t y, uint32_t, uint32_t, bool) { plot(x, y, r, g, b, a, level); });
}

void Canvas::fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t level) {
    // With autoMipmap only level 0 is held; a finer view of it is not a level.
    if (autoMipmap && level != 0) return;
    uint8_t* p = levelPixels(level);
    if (!p) return;
    const size_t n = size_t(levelWidth(level)) * levelHeight(level);
    const uint32_t bpp = bytesPerPixel();
    // When all stored bytes of a pixel are equal, one memset covers the level. At 24 bits alpha is
    // not stored, so it does not count in the test.
    if (r == g && g == b && (bpp == 3 || a == r)) {
        std::memset(p, r, n * bpp);
        return;
    }
    for (size_t i = 0; i < n; ++i, p += bpp) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        if (bpp == 4) p[3] = a;
    }
}

void Canvas::fillAll(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    for (uint32_t l = 0; l < levelCount; ++l) fill(r, g, b, a, l);
}

void Canvas::freePixels() { levels.clear(); }

void Canvas::toGrey(uint32_t level) {
    if (autoMipmap && level != 0) return;
    uint8_t* p = levelPixels(level);
    if (!p) return;
    const size_t n = size_t(levelWidth(level)) * levelHeight(level);
    const uint32_t bpp = bytesPerPixel();
    const double kb = 0.11f, kg = 0.59f, kr = 0.3f;
    for (size_t i = 0; i < n; ++i, p += bpp) {
        const double grey = p[2] * kb + p[1] * kg + p[0] * kr;
        // The fraction is cut off, not rounded: pure red (255, 0, 0) gives about 76.5 and is
        // stored as 76. Alpha is left alone.
        const uint8_t v = static_cast<uint8_t>(grey);
        p[0] = p[1] = p[2] = v;
    }
}

void Canvas::copyFrom(const Canvas& other) {
    // Copying onto itself would hand memcpy overlapping ranges, which is undefined.
    if (&other == this) return;
    const uint32_t held = autoMipmap ? 1 : levelCount;
    for (uint32_t l = 0; l < held; ++l) {
        uint8_t* dst = levelPixels(l);
        const uint8_t* src = other.levelPixels(l);
        // Refused level by level when the other canvas was not created alike.
        if (!dst || !src || other.width != width || other.height != height ||
            other.bitsPerPixel != bitsPerPixel)
            continue;
        std::memcpy(dst, src, size_t(bytesPerPixel()) * levelHeight(l) * levelWidth(l));
    }
}

// Draws a quad centred on (400, 300) and twice the canvas size each way, so a 256-pixel canvas
// spans x from 144 to 656. The caller must have set a projection that shows that area. A repeat of
// 2 tiles the image twice along both axes if the texture's wrap mode repeats.
void Canvas::drawPreview(float repeat) {
    EngineContext* e = engineContext();
    if (!e) return;
    e->setShader(nullptr);
    e->gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
    e->gl.setTexture2D(true);
    e->setTexture(this);
    e->gl.setLighting(false);
    glBindTexture(GL_TEXTURE_2D, glName);
    // The texture replaces what is behind it even with blending enabled. This setting is not
    // restored afterwards.
    glBlendFunc(GL_ONE, GL_ZERO);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    glPushMatrix();
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(400 - w, 300 + h, 0);
    glTexCoord2f(repeat, 0);
    glVertex3f(400 + w, 300 + h, 0);
    glTexCoord2f(repeat, repeat);
    glVertex3f(400 + w, 300 - h, 0);
    glTexCoord2f(0, repeat);
    glVertex3f(400 - w, 300 - h, 0);
    glEnd();
    glPopMatrix();
}

}  // namespace nv
