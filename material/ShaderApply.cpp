#include "core/EngineContext.h"
#include "texture/Texture.h"
#include "material/Shader.h"
#include "platform/Platform.h"

namespace nv {
namespace {

constexpr int kCombineQuitCode = GL_COMBINE_ARB;
const char* const kCombineText =
    "For now, only 3d card with the extension GL_arb_texture_env_combine or "
    "GL_ext_texture_env_combine can use this program!";
const char* const kCombineCaption = "Buy a real 3d card";

void setCombiner(GlState& gl, const ShaderStage& st) {
    gl.setTexEnv(GL_TEXTURE_ENV_MODE, GLint{GL_COMBINE_ARB});
    gl.setTexEnv(GL_SOURCE0_RGB_ARB, GLint{st.source_rgb0});
    gl.setTexEnv(GL_SOURCE1_RGB_ARB, GLint{st.source_rgb1});
    gl.setTexEnv(GL_OPERAND0_RGB_ARB, GLint{st.op_rgb0});
    gl.setTexEnv(GL_OPERAND1_RGB_ARB, GLint{st.op_rgb1});
    gl.setTexEnv(GL_COMBINE_RGB_ARB, GLint{st.combine_rgb});
    gl.setTexEnv(GL_SOURCE0_ALPHA_ARB, GLint{st.source_alpha0});
    gl.setTexEnv(GL_SOURCE1_ALPHA_ARB, GLint{st.source_alpha1});
    gl.setTexEnv(GL_OPERAND0_ALPHA_ARB, GLint{st.op_alpha0});
    gl.setTexEnv(GL_OPERAND1_ALPHA_ARB, GLint{st.op_alpha1});
    gl.setTexEnv(GL_COMBINE_ALPHA_ARB, GLint{st.combine_alpha});
    gl.setTexEnv(GL_RGB_SCALE_ARB, GLfloat{st.rgb_scale});
    gl.setTexEnv(GL_ALPHA_SCALE, GLfloat{st.alpha_scale});
}

}  // namespace

bool requireEnvCombine(const Capabilities& caps) {
    if (caps.supports_env_combine) return true;
    platform().messageBox(kCombineText, kCombineCaption, MessageIcon::None, MessageButtons::Ok);
    platform().postQuit(kCombineQuitCode);
    return false;
}

void Material::apply() {
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    glMaterialfv(GL_FRONT, GL_EMISSION, emission);
}

void Shader::apply() {
    EngineContext* engine = engineContext();
    if (!material || !engine) return;
    GlState& gl = engine->gl;

    material->apply();

    if (culling) {
        gl.setCullFace(true);
        gl.setFrontFace(ccw ? GL_CCW : GL_CW);
    } else {
        gl.setCullFace(false);
    }

    if (depthtest) {
        gl.setDepthTest(true);
        gl.setDepthFunc(static_cast<GLenum>(depthfunc));
        gl.setDepthWrite(depthmask);
    } else {
        gl.setDepthTest(false);
    }

    if (blending) {
        glBlendFunc(static_cast<GLenum>(blendsrc), static_cast<GLenum>(blenddst));
        gl.setBlend(true);
    } else {
        gl.setBlend(false);
    }

    for (int32_t i = 0; i < nbstages && i < MAX_SHADER_STAGES; ++i) {
        const ShaderStage& st = stages[static_cast<size_t>(i)];
        gl.setActiveTextureUnit(GL_TEXTURE0_ARB + static_cast<GLenum>(i));
        if (st.texture) {
            st.texture->bind();
            gl.setTextureTarget(st.texture->target, true);
        }

        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        if (!st.identity) {
            glTranslatef(st.offset.x, st.offset.y, 0.0f);
            glRotatef(st.angle, 0.0f, 0.0f, 1.0f);
            glScalef(st.scale.x, st.scale.y, 1.0f);
        }

        if (st.tcgen_enabled) {
            glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, st.tcgen);
            glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, st.tcgen);
            gl.setTexgenS(true);
            gl.setTexgenT(true);
        } else {
            gl.setTexgenS(false);
            gl.setTexgenT(false);
        }

        // Without the extension the run ends (requireEnvCombine said so at start-up).
        if (gl.caps.supports_env_combine) setCombiner(gl, st);
    }

    glMatrixMode(GL_MODELVIEW);
    engine->setVertexProgram(has_vertex_program ? vertex_program : nullptr);
}

void Shader::unapply() {
    EngineContext* engine = engineContext();
    if (!engine) return;
    GlState& gl = engine->gl;
    for (int32_t i = 0; i < nbstages && i < MAX_SHADER_STAGES; ++i) {
        const ShaderStage& st = stages[static_cast<size_t>(i)];
        gl.setClientActiveTextureUnit(GL_TEXTURE0_ARB + static_cast<GLenum>(i));
        gl.setTexCoordArray(false);
        gl.setActiveTextureUnit(GL_TEXTURE0_ARB + static_cast<GLenum>(i));
        if (st.texture) gl.setTextureTarget(st.texture->target, false);
    }
}

void Shader::animate() {
    for (int32_t i = 0; i < nbstages && i < MAX_SHADER_STAGES; ++i) {
        ShaderStage& st = stages[static_cast<size_t>(i)];
        if (st.identity) continue;
        st.offset.x += st.scroll.x;
        st.offset.y += st.scroll.y;
        st.offset.z += st.scroll.z;
        st.angle += st.rotation;
    }
}

}  // namespace nv
