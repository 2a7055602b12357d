#pragma once
// Materials: the shader scripts of "Ini\\Shaders.ini" with their token table,
// and what a loaded shader does to OpenGL at draw time.
//
// A Shader is the render state one kind of surface needs: culling, depth,
// blending, material colours, up to 32 texture stages (texture, animated
// texture matrix, coordinate generation, combiner set-up) and an optional
// vertex program. `load` reads the script afresh each time (both INI files
// are re-read, nothing is cached) and cannot fail: anything missing or
// unreadable takes its default, and an OpenGL token the token file does not
// list becomes -1, which OpenGL later rejects.
//
// A shader owns its Material only. Textures and the vertex program belong to
// their registries and are reached through engineContext(); the shader
// registry (material/ShaderRegistry.h) owns shaders and decides which one is
// current. Every cached GL state change goes through the engine's GlState.
//
// The combiner set-up needs the combine extension. Whether the run can go on
// without it is decided once, at start-up (requireEnvCombine): a missing
// extension shows one box and asks the program to quit; apply then sets no
// combiner and says nothing.
#include "app/IniFile.h"
#include "core/gl.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nv {

class Texture;
class VertexProgram;

constexpr int MAX_SHADER_STAGES = 32;

// "Ini\\tokens.ini", section "OpenGL": token name -> enumerant value.
class TokenTable {
public:
    // The file "%s\\Ini\\tokens.ini" under the given working directory.
    explicit TokenTable(const char* workingDirectory);
    // The listed value, or -1 when the token is not listed or not hexadecimal.
    // A table lives for one shader load, which reads the file once: a token
    // asked again (every stage asks for the same defaults) is answered from
    // what this table read before.
    int32_t lookup(const char* token);

private:
    IniFile file_;
    std::vector<std::pair<std::string, int32_t>> seen_;
};

// Texture-transform vectors of a stage (x, y used; z, w kept for the matrix).
struct StageVec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

struct ShaderStage {
    Texture* texture = nullptr;  // not owned; null when the file failed to load
    float rotation = 0.0f;       // degrees per animation step
    float angle = 0.0f;
    float alpha_scale = 1.0f;
    float rgb_scale = 1.0f;
    StageVec4 scale;
    StageVec4 scroll;  // added to offset per animation step
    StageVec4 offset;
    int32_t tcgen = -1;
    int32_t source_rgb0 = -1, source_rgb1 = -1;
    int32_t op_rgb0 = -1, op_rgb1 = -1;
    int32_t combine_rgb = -1;
    int32_t source_alpha0 = -1, source_alpha1 = -1;
    int32_t op_alpha0 = -1, op_alpha1 = -1;
    int32_t combine_alpha = -1;
    bool tcgen_enabled = false;
    bool identity = false;  // no texture transform at all
};

class Material {
public:
    virtual ~Material() = default;
    // glMaterialfv: ambient, diffuse on both faces; specular, shininess, emission on the front.
    virtual void apply();

    float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    float specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float shininess = 0.0f;
    float emission[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

struct Capabilities;

// At start-up, after capability detection: without the combine extension the
// box "Buy a real 3d card" is shown once and the quit is posted with exit code
// 34160 (GL_COMBINE_ARB); false then.
bool requireEnvCombine(const Capabilities& caps);

class Shader {
public:
    // The name is cut to 255 characters.
    explicit Shader(const char* name);
    virtual ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // Reads the section `name` and its stage sections "<name> - TU<i>" from
    // `shaders` (file already set); leaves the reader at the last section read.
    virtual void load(IniFile& shaders);
    // Makes this shader's state current; does nothing without a Material.
    virtual void apply();
    // Takes this shader's texture units out of use again.
    virtual void unapply();
    // One animation step: scroll and rotation of every non-identity stage.
    virtual void animate();
    virtual void freeMaterial();

    // Called before a texture or program dies, so no stage keeps pointing at it.
    void forgetTexture(const Texture* t);
    void forgetVertexProgram(const VertexProgram* v);

    const char* registryName() const { return name; }

    std::array<ShaderStage, MAX_SHADER_STAGES> stages{};
    VertexProgram* vertex_program = nullptr;  // not owned
    std::unique_ptr<Material> material;
    char name[256] = {};
    bool culling = true;
    bool ccw = true;
    bool depthtest = true;
    bool depthmask = true;
    bool blending = false;
    bool has_vertex_program = false;
    int32_t depthfunc = GL_LESS;
    int32_t nbstages = 0;
    int32_t blendsrc = GL_ONE;
    int32_t blenddst = GL_ZERO;
};

}  // namespace nv
