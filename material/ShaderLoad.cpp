#include "core/EngineContext.h"
#include "material/Shader.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstring>

namespace nv {
namespace {

// Reads the keys of one section. A section whose name could not be formed
// whole is treated as absent, so every key takes its default instead of
// reading some other section that happens to match the cut name.
class SectionReader {
public:
    SectionReader(IniFile& ini, TokenTable& tokens, bool present)
        : ini_(ini), tokens_(tokens), present_(present) {}

    const char* text(const char* key, const char* def) {
        return present_ ? ini_.readString(key, def) : def;
    }
    // An empty value counts as absent.
    void string(const char* key, const char* def, char* out, size_t cap) {
        const char* s = text(key, def);
        copyCut(out, cap, *s ? s : def);
    }
    int32_t token(const char* key, const char* def) { return tokens_.lookup(text(key, def)); }
    float real(const char* key, float def) { return present_ ? ini_.readFloat(key, def) : def; }
    bool flag(const char* key, bool def) { return present_ ? ini_.readBool(key, def) : def; }
    int32_t integer(const char* key, int32_t def) { return present_ ? ini_.readInt(key, def) : def; }

    // Each number is preceded by one skipped word, so "( 1.0, 0.5, 0.5, 1.0 )"
    // gives four numbers; components the text does not supply keep their value.
    void colour(const char* key, float* rgba) {
        const char* s = text(key, "( 1.0, 1.0, 1.0, 1.0 )");
        char w[128];
        std::sscanf(s, "%127s %f %127s %f %127s %f %127s %f", w, &rgba[0], w, &rgba[1], w, &rgba[2], w,
                    &rgba[3]);
    }
    void pair(const char* key, const char* def, float& x, float& y) {
        const char* s = text(key, def);
        char w[128];
        std::sscanf(s, "%127s %f %127s %f", w, &x, w, &y);
    }

private:
    IniFile& ini_;
    TokenTable& tokens_;
    bool present_;
};

}  // namespace

Shader::Shader(const char* shaderName) {
    for (ShaderStage& st : stages) {
        st.scale = StageVec4{};
        st.scroll = StageVec4{};
        st.offset = StageVec4{};
    }
    copyCut(name, sizeof name, shaderName);
}

Shader::~Shader() = default;

void Shader::load(IniFile& shaders) {
    // Both files are read once for the whole load.
    const IniFile::Hold hold;
    EngineContext* engine = engineContext();
    TokenTable tokens(engine ? engine->working_directory : ".");

    shaders.setSection(name);
    SectionReader own(shaders, tokens, true);

    material = std::make_unique<Material>();
    own.colour("ambient", material->ambient);
    own.colour("diffuse", material->diffuse);
    own.colour("specular", material->specular);
    own.colour("emission", material->emission);
    material->shininess = own.real("shininess", 0.0f);

    culling = own.flag("culling", true);
    ccw = own.flag("ccw", true);
    depthtest = own.flag("depthtest", true);
    depthmask = own.flag("depthmask", true);
    depthfunc = own.token("depthfunc", "GL_LESS");
    blendsrc = own.token("blendsrc", "GL_ONE");
    blenddst = own.token("blenddst", "GL_ZERO");
    blending = own.flag("blending", false);
    nbstages = own.integer("nbstages", 1);
    // The stage array is fixed; a negative count means no stage.
    if (nbstages > MAX_SHADER_STAGES) nbstages = MAX_SHADER_STAGES;
    if (nbstages < 0) nbstages = 0;

    char program[128];
    own.string("vertex_program", "none", program, sizeof program);
    if (std::strcmp(program, "none") == 0) {
        has_vertex_program = false;
    } else {
        vertex_program = engine ? engine->getVertexProgram(program) : nullptr;
        has_vertex_program = vertex_program != nullptr;
    }

    const size_t nameLength = std::strlen(name);
    for (int32_t i = 0; i < nbstages; ++i) {
        ShaderStage& st = stages[static_cast<size_t>(i)];
        const char* section = formatText("%s - TU%d", name, i);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", i);
        const bool whole = std::strlen(section) == nameLength + 5 + std::strlen(digits);
        shaders.setSection(section);
        SectionReader sr(shaders, tokens, whole);

        int32_t mag = sr.token("mag_filter", "GL_LINEAR");
        int32_t min = sr.token("min_filter", "GL_LINEAR_MIPMAP_NEAREST");
        int32_t wrapU = sr.token("wrap_u", "GL_REPEAT");
        int32_t wrapV = sr.token("wrap_v", "GL_REPEAT");
        char map[128];
        sr.string("map", "tga\\Default.tga", map, sizeof map);
        st.texture = engine ? engine->getTexture(map, wrapU, wrapV, mag, min) : nullptr;

        st.angle = 0.0f;
        st.rotation = sr.real("rotation", 0.0f);
        st.offset = StageVec4{};
        st.scroll = StageVec4{};
        sr.pair("scroll", "( 0.0, 0.0 )", st.scroll.x, st.scroll.y);
        st.scale = StageVec4{1.0f, 1.0f, 1.0f, 0.0f};
        sr.pair("scale", "( 1.0, 1.0 )", st.scale.x, st.scale.y);
        st.identity = st.scale.x == 1.0f && st.scale.y == 1.0f && st.scale.z == 1.0f &&
                      st.scroll.x == 0.0f && st.scroll.y == 0.0f && st.scroll.z == 0.0f &&
                      st.rotation == 0.0f;

        st.tcgen = sr.token("tcgen", "false");
        st.tcgen_enabled = st.tcgen != -1;

        st.source_rgb0 = sr.token("source_rgb0", "GL_TEXTURE");
        st.source_rgb1 = sr.token("source_rgb1", "GL_PREVIOUS");
        st.op_rgb0 = sr.token("op_rgb0", "GL_SRC_COLOR");
        st.op_rgb1 = sr.token("op_rgb1", "GL_SRC_COLOR");
        st.combine_rgb = sr.token("combine_rgb", "GL_MODULATE");
        st.source_alpha0 = sr.token("source_alpha0", "GL_TEXTURE");
        st.source_alpha1 = sr.token("source_alpha1", "GL_PREVIOUS");
        st.op_alpha0 = sr.token("op_alpha0", "GL_SRC_ALPHA");
        st.op_alpha1 = sr.token("op_alpha1", "GL_SRC_ALPHA");
        st.combine_alpha = sr.token("combine_alpha", "GL_MODULATE");

        st.alpha_scale = sr.real("alpha_scale", 1.0f);
        st.rgb_scale = sr.real("rgb_scale", 1.0f);
    }
}

void Shader::freeMaterial() { material.reset(); }

void Shader::forgetTexture(const Texture* t) {
    if (!t) return;
    for (ShaderStage& st : stages)
        if (st.texture == t) st.texture = nullptr;
}

void Shader::forgetVertexProgram(const VertexProgram* v) {
    if (!v || vertex_program != v) return;
    vertex_program = nullptr;
    has_vertex_program = false;
}

}  // namespace nv
