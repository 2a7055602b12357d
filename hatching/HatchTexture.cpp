#include "hatching/HatchTexture.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "hatching/StrokeEngine.h"

#include <cstring>

namespace nv {

namespace {

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The whole tone series in one list per level: the pixels in the order the
// strokes blackened them, as words of a row bitmap, and for each tone where
// its words end. Tones nest and strokes only blacken, so tone c is black
// exactly at the pixels listed up to its end, and what the chooser knows of
// the tone being drawn carries over from the next lighter one.
class SeriesSurface {
public:
    struct Bits {
        uint64_t bits;
        size_t word;
    };
    // Every record holds at least one pixel not listed before, so a level
    // never lists more records than it has pixels; the room is reserved, not
    // touched, up front.
    struct List {
        std::unique_ptr<Bits[]> at;
        uint32_t size = 0;
    };
    SeriesSurface(uint32_t size, uint32_t levels, uint32_t depth) : pixels(levels), ends(levels) {
        for (uint32_t l = 0; l < levels; ++l) {
            ends[l].assign(depth, 0);
            pixels[l].at.reset(new Bits[size_t(size >> l) * (size >> l)]);
        }
    }
    bool blank() const { return true; }
    bool covered(uint32_t, uint32_t) const { return false; }
    void paintRowBits(uint32_t l, size_t word, uint64_t bits) {
        List& list = pixels[l];
        list.at[list.size++] = Bits{bits, word};
    }
    void drawn(const stroke::Line&, uint32_t, uint32_t) {}
    // Tone c is done: its pixels end where the lists end now.
    void endTone(uint32_t c) {
        for (size_t l = 0; l < pixels.size(); ++l) ends[l][c] = pixels[l].size;
    }

    std::vector<List> pixels;
    std::vector<std::vector<uint32_t>> ends;
};

// Bytes starting on a cache line, where block copies run fastest.
class LineAligned {
public:
    explicit LineAligned(size_t n) : raw_(new uint8_t[n + 63]) {}
    uint8_t* get() const {
        const uintptr_t p = reinterpret_cast<uintptr_t>(raw_.get());
        return raw_.get() + ((64 - (p & 63)) & 63);
    }

private:
    std::unique_ptr<uint8_t[]> raw_;
};

// Zeroes n RGB pixels. Runs are short: fixed-size stores, the last one
// overlapping its neighbour, beat a general fill.
inline void blacken(uint8_t* p, uint32_t n) {
    if (n == 1) {
        std::memset(p, 0, 3);
    } else if (n == 2) {
        std::memset(p, 0, 6);
    } else {
        const size_t bytes = size_t(n) * 3;
        for (size_t i = 0; i + 8 < bytes; i += 8) std::memset(p + i, 0, 8);
        std::memset(p + bytes - 8, 0, 8);
    }
}

// The tone (canvas) index of slice j at a level with d slices.
uint32_t toneOfSlice(uint32_t j, uint32_t d, uint32_t level, uint32_t depth) {
    return j == d - 1 ? depth - 1 : j << level;
}

}  // namespace

void Texture3D::bind() { glBindTexture(GL_TEXTURE_3D, glName); }

void Texture3D::drawPreview(float repeat) {
    EngineContext* e = engineContext();
    if (!e) return;
    GlState& gl = e->gl;
    e->setShader(nullptr);
    gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
    gl.setTexture2D(false);
    gl.setTexture3D(true);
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
    gl.setTexture3D(false);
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
    SeriesSurface series(size, levels, d);
    if (canvases == kPencilCanvases) {
        stroke::Chooser<SeriesSurface> chooser(series, size, size, levels);
        const float step = 1.0f / static_cast<float>(d);
        chooser.addStrokes(levels, 0.0f, 0.5f, candidates);
        series.endTone(d - 1);
        float acc = 0.0f;
        for (uint32_t i = d - 1; i-- > 0;) {
            acc = acc + step;
            chooser.addStrokes(levels, acc, 0.5f, candidates);
            series.endTone(i);
        }
    }

    beginUpload(size, d);
    // Level 0 is the largest; each level is built in these buffers in turn.
    LineAligned work(size_t(size) * size * 3);
    LineAligned buf(size_t(size) * size * 3 * d);
    for (uint32_t L = 0; L < levels; ++L) {
        const uint32_t s = size >> L;
        const uint32_t dl = (d >> L) ? (d >> L) : 1;
        const size_t sliceBytes = size_t(s) * s * 3;

        // One slice is built in place, lightest first: each darker slice is
        // the next lighter one plus the pixels listed between their tones.
        const SeriesSurface::Bits* px = series.pixels[L].at.get();
        const std::vector<uint32_t>& ends = series.ends[L];
        std::memset(work.get(), 255, sliceBytes);
        uint32_t done = 0;
        for (uint32_t j = dl; j-- > 0;) {
            const uint32_t upTo = ends[toneOfSlice(j, dl, L, d)];
            for (; done < upTo; ++done) {
                // Runs of set bits are runs of pixels.
                const size_t base = px[done].word * 64;
                for (uint64_t b = px[done].bits; b;) {
                    const uint32_t first = static_cast<uint32_t>(__builtin_ctzll(b));
                    const uint64_t rest = ~(b >> first);
                    const uint32_t n = rest ? static_cast<uint32_t>(__builtin_ctzll(rest)) : 64 - first;
                    blacken(work.get() + (base + first) * 3, n);
                    b &= n + first >= 64 ? 0 : ~uint64_t(0) << (n + first);
                }
            }
            std::memcpy(buf.get() + sliceBytes * j, work.get(), sliceBytes);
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
