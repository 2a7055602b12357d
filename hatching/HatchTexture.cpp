#include "hatching/HatchTexture.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "hatching/HatchLevels.h"

namespace nv {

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
    return glTexImage3D != nullptr && hatchArgumentsFit(size, d, candidates);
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

bool HatchTexture::upload(const HatchLevels& levels) {
    if (glTexImage3D == nullptr || levels.empty() || levels.levels.size() != fullMipChain(levels.size))
        return false;
    beginUpload(levels.size, levels.depth);
    for (size_t L = 0; L < levels.levels.size(); ++L) {
        const HatchLevel& l = levels.levels[L];
        glTexImage3D(GL_TEXTURE_3D, static_cast<GLint>(L), GL_RGB8, static_cast<GLsizei>(l.size),
                     static_cast<GLsizei>(l.size), static_cast<GLsizei>(l.depth), 0, GL_RGB,
                     GL_UNSIGNED_BYTE, l.pixels);
    }
    return true;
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
