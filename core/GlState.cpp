#include "core/GlState.h"

#include "core/GlExt.h"

namespace nv {
namespace {
void toggle(bool& mirror, bool on, GLenum cap) {
    if (mirror == on) return;
    if (on) glEnable(cap);
    else glDisable(cap);
    mirror = on;
}
}  // namespace

GlState::GlState() { texture2d_on[0] = true; }

void GlState::applyStartupState() {
    glClearColor(0.5f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glClearStencil(0);
    glEnable(GL_DEPTH_TEST);
    depth_test_on = true;
    glDepthFunc(GL_LEQUAL);
    depth_func = GL_LEQUAL;
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_TEXTURE_2D);
    texture2d_on[static_cast<size_t>(unitIndex())] = true;
    glShadeModel(GL_SMOOTH);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
    glEnable(GL_LIGHTING);
    lighting_on = true;
}

void GlState::setLighting(bool on) { toggle(lighting_on, on, GL_LIGHTING); }
void GlState::setBlend(bool on) { toggle(blend_on, on, GL_BLEND); }
void GlState::setStencilTest(bool on) { toggle(stencil_test_on, on, GL_STENCIL_TEST); }
void GlState::setDepthTest(bool on) { toggle(depth_test_on, on, GL_DEPTH_TEST); }
void GlState::setCullFace(bool on) { toggle(cull_face_on, on, GL_CULL_FACE); }

void GlState::setDepthWrite(bool on) {
    if (depth_write_on == on) return;
    glDepthMask(on ? GL_TRUE : GL_FALSE);
    depth_write_on = on;
}

int GlState::unitIndex() const {
    long i = static_cast<long>(active_texture_unit) - static_cast<long>(GL_TEXTURE0_ARB);
    if (i < 0) return 0;
    if (i >= kMaxTextureUnits) return kMaxTextureUnits - 1;
    return static_cast<int>(i);
}

void GlState::setTexture2D(bool on) {
    bool& m = texture2d_on[static_cast<size_t>(unitIndex())];
    toggle(m, on, GL_TEXTURE_2D);
}
void GlState::setTexture3D(bool on) {
    bool& m = texture3d_on[static_cast<size_t>(unitIndex())];
    toggle(m, on, GL_TEXTURE_3D);
}

void GlState::setTextureTarget(GLenum target, bool on) {
    if (target == GL_TEXTURE_2D) {
        setTexture2D(on);
    } else if (target == GL_TEXTURE_3D) {
        setTexture3D(on);
    } else if (on) {
        glEnable(target);
    } else {
        glDisable(target);
    }
}

void GlState::setTexgenS(bool on) {
    bool& m = texgen_s_on[static_cast<size_t>(unitIndex())];
    toggle(m, on, GL_TEXTURE_GEN_S);
}
void GlState::setTexgenT(bool on) {
    bool& m = texgen_t_on[static_cast<size_t>(unitIndex())];
    toggle(m, on, GL_TEXTURE_GEN_T);
}

void GlState::setDepthFunc(GLenum func) {
    if (depth_func == func) return;
    glDepthFunc(func);
    depth_func = func;
}

void GlState::setFrontFace(GLenum face) {
    if (front_face == face) return;
    glFrontFace(face);
    front_face = face;
}

void GlState::setActiveTextureUnit(GLenum unit) {
    if (active_texture_unit == unit) return;
    if (glActiveTextureARB) glActiveTextureARB(unit);
    active_texture_unit = unit;
}

}  // namespace nv
