#pragma once
// The engine's mirror of GL state and the capabilities found at start-up.
//
// Every enable or disable of a cached capability, the depth function, the
// front face, the active and client active texture units, each unit's
// texture-coordinate array and its texture environment go through one
// setter here: it compares with the mirror, calls GL only when the state
// must change, and stores the new value. Nothing else in the system makes
// those calls. Client state (the coordinate arrays) belongs to the client
// active unit, everything else per unit to the active unit.
#include "core/gl.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace nv {

constexpr int kMaxTextureUnits = 32;

// The texture environment values the engine sets, one slot each; they start
// at a new context's values (GL_MODULATE, the texture and the previous
// stage as sources, colour and alpha operands, scale 1).
enum class TexEnvSlot {
    Mode, CombineRgb, CombineAlpha, Source0Rgb, Source1Rgb, Source0Alpha, Source1Alpha,
    Operand0Rgb, Operand1Rgb, Operand0Alpha, Operand1Alpha, RgbScale, AlphaScale, Count
};
struct TexEnv {
    TexEnv();
    std::array<float, static_cast<std::size_t>(TexEnvSlot::Count)> values;
};

struct Capabilities {
    bool supports_multitexture = false;
    bool supports_edge_clamp = false;
    bool supports_compiled_arrays = false;
    bool supports_vertex_array_range = false;
    bool supports_vertex_array_range2 = false;
    bool supports_register_combiners = false;
    bool supports_transpose_matrix = false;
    bool supports_env_combine = false;
    bool supports_env_dot3 = false;
    bool supports_generate_mipmap = false;
    bool supports_vertex_program = false;
    bool supports_texture3d = false;
    int32_t max_general_combiners = 0;
    int32_t max_texture_units = 1;
};

class GlState {
public:
    GlState();

    // Mirrors. They start as applyStartupState leaves a new context: the
    // engine is made after the entry point has set that state.
    bool lighting_on = true;
    bool blend_on = false;
    bool stencil_test_on = false;
    bool depth_test_on = true;
    bool depth_write_on = true;
    bool cull_face_on = false;
    std::array<bool, kMaxTextureUnits> texture2d_on{};
    // GL_TEXTURE_3D per unit: a stage may enable either target, and one
    // mirror for both would skip enabling 3D where 2D is already on.
    std::array<bool, kMaxTextureUnits> texture3d_on{};
    std::array<bool, kMaxTextureUnits> texgen_s_on{};
    std::array<bool, kMaxTextureUnits> texgen_t_on{};
    GLenum depth_func = GL_LEQUAL;
    GLenum active_texture_unit = GL_TEXTURE0_ARB;
    GLenum client_active_texture_unit = GL_TEXTURE0_ARB;
    std::array<bool, kMaxTextureUnits> texcoord_array_on{};  // per client unit
    std::array<TexEnv, kMaxTextureUnits> tex_env{};
    GLenum front_face = GL_CCW;

    Capabilities caps;

    void setLighting(bool on);
    void setBlend(bool on);
    void setStencilTest(bool on);
    void setDepthTest(bool on);
    void setDepthWrite(bool on);  // glDepthMask
    void setCullFace(bool on);
    // The per-unit ones act on the active texture unit.
    void setTexture2D(bool on);
    void setTexture3D(bool on);
    // GL_TEXTURE_2D or GL_TEXTURE_3D by value; other targets are called uncached.
    void setTextureTarget(GLenum target, bool on);
    void setTexgenS(bool on);
    void setTexgenT(bool on);
    void setDepthFunc(GLenum func);
    void setFrontFace(GLenum face);
    // Without multitexture there is no entry point to call; the mirror still follows.
    void setActiveTextureUnit(GLenum unit);
    // The same for glClientActiveTextureARB.
    void setClientActiveTextureUnit(GLenum unit);
    // GL_TEXTURE_COORD_ARRAY of the client active unit.
    void setTexCoordArray(bool on);
    // glTexEnvi / glTexEnvf on GL_TEXTURE_ENV of the active unit; names
    // without a slot (none the engine sets) are called uncached.
    void setTexEnv(GLenum pname, GLint value);
    void setTexEnv(GLenum pname, GLfloat value);

    // False once the window and its context are gone for good (a failed mode
    // switch): from then on GL objects are forgotten, never deleted.
    bool hasContext() const { return !context_lost_; }
    void loseContext() { context_lost_ = true; }

    // Index of the active unit into the per-unit mirrors, kept inside them.
    int unitIndex() const;
    // The same for the client active unit.
    int clientUnitIndex() const;

    // The fixed state a context gets at start-up and after a mode switch
    // (clear values, depth test with GL_LEQUAL, 2D texturing on the active
    // unit, smooth shading, one-sided lighting on), set in GL and in the
    // mirror together. The other mirrors are left as they are: the context
    // keeps the rest of its state.
    void applyStartupState();

private:
    bool context_lost_ = false;
};

}  // namespace nv
