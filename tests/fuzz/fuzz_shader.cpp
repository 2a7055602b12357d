// libFuzzer target for the shader scripts: each input is Shaders.ini (read
// from memory; tokens.ini is the project's own, on disk, read once while it
// is unchanged). The shader named by the input's first section is loaded,
// applied, animated, unapplied, loaded again and applied once more against
// the recording GL with every capability present.
#include "app/IniFile.h"
#include "core/Detection.h"
#include "texture/Texture.h"
#include "material/Shader.h"
#include "resources/VertexProgram.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {
nv::FakeEngine* g_engine = nullptr;
nv::PlatformDouble* g_platform = nullptr;
std::array<nv::Texture, 8> g_textures;  // handed out by name, made once
nv::VertexProgram* g_program = nullptr;

// The first section name of the input, without a stage suffix.
std::string firstShaderName(const uint8_t* data, size_t size) {
    const char* p = reinterpret_cast<const char*>(data);
    const char* open = static_cast<const char*>(std::memchr(p, '[', size));
    if (!open) return "s";
    const char* end = p + size;
    const char* close =
        static_cast<const char*>(std::memchr(open, ']', static_cast<size_t>(end - open)));
    std::string name(open + 1, close ? close : end);
    const size_t tu = name.find(" - TU");
    if (tu != std::string::npos) name.resize(tu);
    return name;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!nvfuzz::enterScratch(argc, argv)) return 0;
    ::mkdir("Ini", 0700);
    nvfuzz::writeText("Ini/tokens.ini", nvfuzz::readSource("data/ini/tokens.ini"));
    g_engine = new nv::FakeEngine();
    g_platform = new nv::PlatformDouble();
    g_platform->install();
    std::snprintf(g_engine->working_directory, sizeof g_engine->working_directory, "%s",
                  nvfuzz::scratchDir().c_str());
    glrec::script().extensions =
        "GL_ARB_multitexture GL_ARB_texture_env_combine GL_EXT_texture_env_combine GL_ARB_vertex_program "
        "GL_EXT_texture3D GL_ARB_transpose_matrix GL_EXT_compiled_vertex_array";
    nv::detectCapabilities(g_engine->gl);
    glrec::setRecording(false);
    for (size_t i = 0; i < g_textures.size(); ++i) {
        g_textures[i].glName = static_cast<GLuint>(i + 1);
        if (i == 3) g_textures[i].target = GL_TEXTURE_3D;
    }
    g_program = new nv::VertexProgram();
    g_program->programId = 9;
    g_engine->onGetTexture = [](const char* n, int32_t, int32_t, int32_t, int32_t) -> nv::Texture* {
        const size_t h = std::hash<std::string>()(n ? n : "");
        return h % 9 == 8 ? nullptr : &g_textures[h % 8];  // some files fail to load
    };
    g_engine->onGetVertexProgram = [](const char*) { return g_program; };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_engine->lines.clear();
    g_engine->setTextures.clear();
    g_engine->setPrograms.clear();
    g_engine->setShaders.clear();
    g_platform->debugLines.clear();

    nv::IniFile shaders;
    shaders.setText(reinterpret_cast<const char*>(data), size);
    {
        nv::Shader s(firstShaderName(data, size).c_str());
        s.load(shaders);
        if (s.nbstages < 0 || s.nbstages > nv::MAX_SHADER_STAGES || !s.material) std::abort();
        s.apply();
        for (int k = 0; k < 3; ++k) s.animate();
        s.unapply();
        s.load(shaders);  // a reload over a shader already used
        s.apply();
        s.unapply();
    }
    // The next input starts from the same GL mirror.
    nv::GlState fresh;
    fresh.caps = g_engine->gl.caps;
    g_engine->gl = fresh;
    return 0;
}
