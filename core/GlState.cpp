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

int indexOf(GLenum unit) {
    long i = static_cast<long>(unit) - static_cast<long>(GL_TEXTURE0_ARB);
    if (i < 0) return 0;
    if (i >= kMaxTextureUnits) return kMaxTextureUnits - 1;
    return static_cast<int>(i);
}

int slotOf(GLenum pname) {
    switch (pname) {
    case GL_TEXTURE_ENV_MODE: return static_cast<int>(TexEnvSlot::Mode);
    case GL_COMBINE_RGB_ARB: return static_cast<int>(TexEnvSlot::CombineRgb);
    case GL_COMBINE_ALPHA_ARB: return static_cast<int>(TexEnvSlot::CombineAlpha);
    case GL_SOURCE0_RGB_ARB: return static_cast<int>(TexEnvSlot::Source0Rgb);
    case GL_SOURCE1_RGB_ARB: return static_cast<int>(TexEnvSlot::Source1Rgb);
    case GL_SOURCE0_ALPHA_ARB: return static_cast<int>(TexEnvSlot::Source0Alpha);
    case GL_SOURCE1_ALPHA_ARB: return static_cast<int>(TexEnvSlot::Source1Alpha);
    case GL_OPERAND0_RGB_ARB: return static_cast<int>(TexEnvSlot::Operand0Rgb);
    case GL_OPERAND1_RGB_ARB: return static_cast<int>(TexEnvSlot::Operand1Rgb);
    case GL_OPERAND0_ALPHA_ARB: return static_cast<int>(TexEnvSlot::Operand0Alpha);
    case GL_OPERAND1_ALPHA_ARB: return static_cast<int>(TexEnvSlot::Operand1Alpha);
    case GL_RGB_SCALE_ARB: return static_cast<int>(TexEnvSlot::RgbScale);
    case GL_ALPHA_SCALE: return static_cast<int>(TexEnvSlot::AlphaScale);
    default: return -1;
    }
}
}  // namespace

TexEnv::TexEnv() {
    auto set = [this](TexEnvSlot s, float v) { values[static_cast<size_t>(s)] = v; };
    set(TexEnvSlot::Mode, GL_MODULATE);
    set(TexEnvSlot::CombineRgb, GL_MODULATE);
    set(TexEnvSlot::CombineAlpha, GL_MODULATE);
    set(TexEnvSlot::Source0Rgb, GL_TEXTURE);
    set(TexEnvSlot::Source1Rgb, GL_PREVIOUS_ARB);
    set(TexEnvSlot::Source0Alpha, GL_TEXTURE);
    set(TexEnvSlot::Source1Alpha, GL_PREVIOUS_ARB);
    set(TexEnvSlot::Operand0Rgb, GL_SRC_COLOR);
    set(TexEnvSlot::Operand1Rgb, GL_SRC_COLOR);
    set(TexEnvSlot::Operand0Alpha, GL_SRC_ALPHA);
    set(TexEnvSlot::Operand1Alpha, GL_SRC_ALPHA);
    set(TexEnvSlot::RgbScale, 1.0f);
    set(TexEnvSlot::AlphaScale, 1.0f);
}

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

int GlState::unitIndex() const { return indexOf(active_texture_unit); }
int GlState::clientUnitIndex() const { return indexOf(client_active_texture_unit); }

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

void GlState::setClientActiveTextureUnit(GLenum unit) {
    if (client_active_texture_unit == unit) return;
    if (glClientActiveTextureARB) glClientActiveTextureARB(unit);
    client_active_texture_unit = unit;
}

void GlState::setTexCoordArray(bool on) {
    bool& m = texcoord_array_on[static_cast<size_t>(clientUnitIndex())];
    if (m == on) return;
    if (on) glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    else glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    m = on;
}

void GlState::setTexEnv(GLenum pname, GLint value) {
    const int slot = slotOf(pname);
    if (slot >= 0) {
        float& m = tex_env[static_cast<size_t>(unitIndex())].values[static_cast<size_t>(slot)];
        if (m == static_cast<float>(value)) return;
        m = static_cast<float>(value);
    }
    glTexEnvi(GL_TEXTURE_ENV, pname, value);
}

void GlState::setTexEnv(GLenum pname, GLfloat value) {
    const int slot = slotOf(pname);
    if (slot >= 0) {
        float& m = tex_env[static_cast<size_t>(unitIndex())].values[static_cast<size_t>(slot)];
        if (m == value) return;
        m = value;
    }
    glTexEnvf(GL_TEXTURE_ENV, pname, value);
}

}  // namespace nv
