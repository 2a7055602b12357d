#include "hatching/HatchTexture.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "hatching/StrokeEngine.h"

#include <cstring>

namespace nv {

namespace {

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The whole tone series in one map per level: a pixel's stamp is 1 + the
// index of the lightest tone that blackened it (0: white in every tone).
// Tones nest and strokes only blacken, so the pixel is black in tone c
// exactly when its stamp exceeds c, and what the chooser knows of the tone
// being drawn carries over from the next lighter one.
class SeriesSurface {
public:
    SeriesSurface(uint32_t size, uint32_t levels) {
        for (uint32_t l = 0; l < levels; ++l) stamps.emplace_back(size_t(size >> l) * (size >> l), 0);
    }
    bool covered(uint32_t l, uint32_t idx) const { return stamps[l][idx] != 0; }
    void paint(uint32_t l, uint32_t idx) {
        uint16_t& s = stamps[l][idx];
        if (s == 0) s = stamp;
    }
    void drawn(const stroke::Line&, uint32_t, uint32_t) {}

    std::vector<std::vector<uint16_t>> stamps;
    uint16_t stamp = 0;
};

// The tone (canvas) index of slice j at a level with d slices.
uint32_t toneOfSlice(uint32_t j, uint32_t d, uint32_t level, uint32_t depth) {
    return j == d - 1 ? depth - 1 : j << level;
}

}  // namespace

uint32_t fullMipChain(uint32_t size) {
    uint32_t n = 0;
    while (size) {
        ++n;
        size >>= 1;
    }
    return n;
}

void Texture3D::bind() { glBindTexture(GL_TEXTURE_3D, glName); }

void Texture3D::drawPreview(float repeat) {
    EngineContext* e = engineContext();
    if (!e) return;
    GlState& gl = e->gl;
    e->setShader(nullptr);
    gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
    // One per-unit flag stands for whichever target is enabled on the unit.
    if (gl.texture2d_on[gl.unitIndex()]) gl.setTexture2D(false);
    glEnable(GL_TEXTURE_3D);
    gl.texture2d_on[gl.unitIndex()] = true;
    e->setTexture(this);
    gl.setLighting(false);
    glBlendFunc(GL_ONE, GL_ZERO);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    glPushMatrix();
    glBegin(GL_QUADS);
    glTexCoord3f(0, 0, 0);
    glVertex3f(400 - w, 300 + h, 0);
    glTexCoord3f(repeat, 0, 1);
    glVertex3f(400 + w, 300 + h, 0);
    glTexCoord3f(repeat, repeat, 1);
    glVertex3f(400 + w, 300 - h, 0);
    glTexCoord3f(0, repeat, 0);
    glVertex3f(400 - w, 300 - h, 0);
    glEnd();
    glPopMatrix();
    if (gl.texture2d_on[gl.unitIndex()]) {
        glDisable(GL_TEXTURE_3D);
        gl.texture2d_on[gl.unitIndex()] = false;
    }
}

bool HatchTexture::argumentsFit(uint32_t size, uint32_t d, uint32_t candidates) const {
    return glTexImage3D != nullptr && isPowerOfTwo(size) && size <= 16384 && isPowerOfTwo(d) &&
           d >= 2 && d <= size && candidates >= 1;
}

void HatchTexture::beginUpload(uint32_t size, uint32_t d) {
    width = height = size;
    depth = d;
    levelCount = fullMipChain(size);
    releaseGlName();
    GLuint n = 0;
    glGenTextures(1, &n);
    glName = n;
    glBindTexture(GL_TEXTURE_3D, glName);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrapS));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrapT));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrapR));
}

void HatchTexture::uploadLevel(uint32_t level, uint32_t s, uint32_t d, const uint8_t* pixels) {
    glTexImage3D(GL_TEXTURE_3D, static_cast<GLint>(level), GL_RGB8, static_cast<GLsizei>(s),
                 static_cast<GLsizei>(s), static_cast<GLsizei>(d), 0, GL_RGB, GL_UNSIGNED_BYTE,
                 pixels);
}

bool HatchTexture::generate(uint32_t size, uint32_t d, uint32_t candidates, uint32_t canvases) {
    if (!argumentsFit(size, d, candidates)) return false;
    if (canvases != kPencilCanvases && canvases != kBlankCanvases) return false;
    const uint32_t levels = fullMipChain(size);
    SeriesSurface series(size, levels);
    if (canvases == kPencilCanvases) {
        stroke::Chooser<SeriesSurface> chooser(series, size, size, levels);
        const float step = 1.0f / static_cast<float>(d);
        series.stamp = static_cast<uint16_t>(d);
        chooser.addStrokes(levels, 0.0f, 0.5f, candidates);
        float acc = 0.0f;
        for (uint32_t i = d - 1; i-- > 0;) {
            acc = acc + step;
            series.stamp = static_cast<uint16_t>(i + 1);
            chooser.addStrokes(levels, acc, 0.5f, candidates);
        }
    }

    beginUpload(size, d);
    std::vector<uint32_t> order, start;
    std::vector<uint8_t> work;
    for (uint32_t L = 0; L < levels; ++L) {
        const uint32_t s = size >> L;
        const uint32_t dl = (d >> L) ? (d >> L) : 1;
        const size_t pixels = size_t(s) * s, sliceBytes = pixels * 3;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[sliceBytes * dl]);

        // Pixels sorted by stamp: each darker slice is the next lighter one
        // plus the pixels whose stamps lie between their two tones.
        const std::vector<uint16_t>& st = series.stamps[L];
        start.assign(size_t(d) + 2, 0);
        for (uint16_t v : st) ++start[v + 1u];
        for (size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
        order.resize(pixels);
        {
            std::vector<uint32_t> next(start.begin(), start.end() - 1);
            for (uint32_t i = 0; i < pixels; ++i) order[next[st[i]]++] = i;
        }
        auto blacken = [&](uint8_t* slice, uint32_t fromStamp, uint32_t toStamp) {
            for (uint32_t k = start[fromStamp]; k < start[toStamp + 1u]; ++k)
                std::memset(slice + size_t(order[k]) * 3, 0, 3);
        };

        // One slice is built in place, lightest first, darkened slice by slice.
        work.resize(sliceBytes);
        std::memset(work.data(), 255, sliceBytes);
        uint32_t tone = d - 1;
        blacken(work.data(), tone + 1, d);  // stamps above the lightest tone's index
        std::memcpy(buf.get() + sliceBytes * (dl - 1), work.data(), sliceBytes);
        for (uint32_t j = dl - 1; j-- > 0;) {
            const uint32_t t = toneOfSlice(j, dl, L, d);
            blacken(work.data(), t + 1, tone);
            tone = t;
            std::memcpy(buf.get() + sliceBytes * j, work.data(), sliceBytes);
        }
        uploadLevel(L, s, dl, buf.get());
    }
    return true;
}

bool HatchTexture::generate(uint32_t size, uint32_t d, uint32_t candidates,
                            std::vector<std::unique_ptr<ToneCanvas>> canvases) {
    if (!argumentsFit(size, d, candidates) || canvases.size() != d) return false;
    for (const auto& c : canvases)
        if (!c) return false;
    const uint32_t levels = fullMipChain(size);
    const float step = 1.0f / static_cast<float>(d);
    for (auto& c : canvases) c->create(size, size, 24, levels, false);
    canvases[d - 1]->fillAll(255, 255, 255, 255);
    canvases[d - 1]->addStrokes(0.0f, 0.5f, candidates);
    float acc = 0.0f;
    for (uint32_t i = d - 1; i-- > 0;) {
        acc = acc + step;
        canvases[i]->copyFrom(*canvases[i + 1]);
        canvases[i]->addStrokes(acc, 0.5f, candidates);
    }

    beginUpload(size, d);
    for (uint32_t L = 0; L < levels; ++L) {
        const uint32_t s = size >> L;
        const uint32_t dl = (d >> L) ? (d >> L) : 1;
        const size_t sliceBytes = size_t(s) * s * 3;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[sliceBytes * dl]);
        for (uint32_t j = 0; j < dl; ++j) {
            const uint8_t* src = canvases[toneOfSlice(j, dl, L, d)]->levelPixels(L);
            if (src)
                std::memcpy(buf.get() + sliceBytes * j, src, sliceBytes);
            else
                std::memset(buf.get() + sliceBytes * j, 255, sliceBytes);
        }
        uploadLevel(L, s, dl, buf.get());
    }
    for (auto& c : canvases) c->freePixels();
    return true;
}

}  // namespace nv
