#include "hatching/HatchTexture.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "hatching/HatchLevels.h"

#include <cstring>

namespace nv {

bool buildHatchLevels(uint32_t size, uint32_t d, uint32_t candidates,
                      std::vector<std::unique_ptr<ToneCanvas>>& canvases, HatchLevels& out) {
    return buildHatchLevels(size, d, candidates, canvases, LevelRule::Thinned, out);
}

bool buildHatchLevels(uint32_t size, uint32_t d, uint32_t candidates,
                      std::vector<std::unique_ptr<ToneCanvas>>& canvases, LevelRule rule,
                      HatchLevels& out) {
    out.clear();
    if (!hatchArgumentsFit(size, d, candidates) || canvases.size() != d) return false;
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

    std::vector<std::vector<float>> coverage(levels, std::vector<float>(d, 0.0f));
    for (uint32_t L = 0; L < levels; ++L) {
        const size_t pixels = size_t(size >> L) * (size >> L);
        for (uint32_t c = 0; c < d; ++c) {
            const uint8_t* p = canvases[c]->levelPixels(L);
            size_t covered = 0;
            for (size_t i = 0; p && i < pixels; ++i, p += 3) covered += (p[0] & p[1] & p[2]) != 255;
            coverage[L][c] = static_cast<float>(double(covered) / double(pixels));
        }
    }
    const LevelPlan plan = planLevels(rule, size, d, coverage);
    const bool held = plan.size() == levels && out.allocate(size, d);
    for (uint32_t L = 0; held && L < levels; ++L) {
        const HatchLevel& level = out.levels[L];
        for (uint32_t j = 0; j < level.depth; ++j) {
            const SliceSource& source = plan[L][j];
            if (source.kind != SliceSource::Kind::Canvas) {
                fillSliceFromPlan(out, L, j, source);
                continue;
            }
            const uint8_t* src = canvases[source.canvas]->levelPixels(L);
            uint8_t* to = level.slice(j);
            if (!src) std::memset(to, 255, level.sliceBytes());
            for (size_t i = 0; src && i < level.sliceBytes(); ++i, src += 3)
                to[i] = static_cast<uint8_t>((src[0] + src[1] + src[2] + 1) / 3);
        }
    }
    if (held && rule == LevelRule::Strokes) thresholdStrokeLevels(out);
    for (auto& c : canvases) c->freePixels();
    return held;
}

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
    return glTexImage3D != nullptr && hatchArgumentsFit(size, d, candidates);
}

void HatchTexture::beginUpload(uint32_t size, uint32_t d, GLuint taken) {
    width = height = size;
    depth = d;
    levelCount = fullMipChain(size);
    if (taken) {
        releaseGlName();
        glName = taken;
        bindWithParameters(GL_TEXTURE_3D);
    } else {
        createGlName(GL_TEXTURE_3D);
    }
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrapR));
    // The chain is named before level 0 arrives: a driver that takes a 3D
    // texture for a single level (Mesa does) would otherwise store level 0,
    // store the texture again when level 1 comes and copy it all at first use.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levelCount - 1));
    if (anisotropy > 1.0f) glTexParameterf(GL_TEXTURE_3D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
}

namespace {
bool fullChain(const HatchLevels& levels) {
    return !levels.empty() && levels.levels.size() == fullMipChain(levels.size);
}

void texImages(const HatchLevels& levels, PFNGLTEXIMAGE3DPROC texImage3D) {
    for (size_t L = 0; L < levels.levels.size(); ++L) {
        const HatchLevel& l = levels.levels[L];
        // Rows are packed: GL's default row alignment of 4 bytes would read
        // the rows of a 2-texel level 4 bytes apart instead of 2.
        const bool packed = l.size > 1 && l.size % 4 != 0;
        if (packed) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // One channel, as generated: the driver stores it as given, with no
        // conversion pass, and samples it as grey (L, L, L, 1).
        texImage3D(GL_TEXTURE_3D, static_cast<GLint>(L), GL_LUMINANCE8, static_cast<GLsizei>(l.size),
                   static_cast<GLsizei>(l.size), static_cast<GLsizei>(l.depth), 0, GL_LUMINANCE,
                   GL_UNSIGNED_BYTE, l.pixels);
        if (packed) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // GL's default, which nothing else changes
    }
}
}  // namespace

bool HatchTexture::upload(const HatchLevels& levels) {
    if (glTexImage3D == nullptr || !fullChain(levels)) return false;
    beginUpload(levels.size, levels.depth);
    texImages(levels, glTexImage3D);
    return true;
}

bool HatchTexture::adopt(GLuint name, uint32_t size, uint32_t d) {
    if (name == 0) return false;
    if (glTexImage3D == nullptr || !hatchArgumentsFit(size, d, 1)) {
        glDeleteTextures(1, &name);
        return false;
    }
    beginUpload(size, d, name);
    return true;
}

GLuint uploadHatchLevelsHere(const HatchLevels& levels, PFNGLTEXIMAGE3DPROC texImage3D) {
    if (texImage3D == nullptr || !fullChain(levels)) return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return 0;
    glBindTexture(GL_TEXTURE_3D, name);
    // Named before level 0 arrives, as beginUpload does.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels.levels.size() - 1));
    texImages(levels, texImage3D);
    glBindTexture(GL_TEXTURE_3D, 0);
    glFinish();
    return name;
}

bool HatchTexture::generate(uint32_t size, uint32_t d, uint32_t candidates, uint32_t canvases) {
    if (!argumentsFit(size, d, candidates)) return false;
    HatchLevels levels;
    return buildHatchLevels(size, d, candidates, canvases, levelRule, levels) && upload(levels);
}

bool HatchTexture::generate(uint32_t size, uint32_t d, uint32_t candidates,
                            std::vector<std::unique_ptr<ToneCanvas>> canvases) {
    if (!argumentsFit(size, d, candidates)) return false;
    HatchLevels levels;
    // The canvases go only after the upload, as their names came before it.
    return buildHatchLevels(size, d, candidates, canvases, levelRule, levels) && upload(levels);
}

}  // namespace nv
