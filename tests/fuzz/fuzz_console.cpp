// libFuzzer target for the console: the engine is made once (recording GL,
// scripted platform, a run folder with the project's INI files and small
// textures); each input is a series of lines. A line starting with byte 1
// is one frame of keys: each following byte is a virtual-key code held down
// for that frame, then the console's key step runs (typing, Tab, F3,
// Enter, which executes). Any other line is executed as typed. Between
// inputs the engine goes back to its state after start-up (its first line
// drawn); the registries are emptied only when the input changed them.
#include "app/GlWindow.h"
#include "console/Console.h"
#include "engine/Engine.h"
#include "resources/Font.h"
#include "resources/VertexArrayMemory.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
nv::PlatformDouble* g_platform = nullptr;
nv::Engine* g_engine = nullptr;
constexpr int kMaxFrames = 16;  // key frames per input
constexpr int kMaxLines = 24;   // executed lines per input: a reload of every shader is not cheap
int32_t g_startTextureCount = 0, g_startProgramCount = 0;

std::string tinyTga() {
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = 2;
    t[14] = 2;
    t[16] = 32;
    return t + std::string(16, '\x7f');
}

void startEngine() {
    g_engine = new nv::Engine();
    g_engine->init();
    g_engine->vertex_memory->allocate(1 << 16, 0, 32, 0, 0);
    g_startTextureCount = -1;  // nothing noted of this engine yet
}

// Whether the lines this input added report an entry taken out of a
// registry: those stay alive, unlisted, until the engine ends, and every
// later deletion walks them.
bool removedSomething(uint32_t from) {
    const nv::Console& c = *g_engine->console;
    for (uint32_t k = from; k < c.lineTotal; ++k) {
        const char* line = c.line(k);
        if (line && std::strstr(line, "has been removed from list")) return true;
    }
    return false;
}

// What start-up leaves listed: the font's shader and its textures, loaded by
// the first line drawn. Inputs that leave these as they were keep them, so
// the next input does not load the font's shader again before its first line.
struct Listed {
    std::string name;
    const void* object;
};
std::vector<Listed> g_startShaders, g_startTextures;

void noteStartState() {
    g_engine->console->font->print(0, 0, " ");
    g_startShaders.clear();
    g_startTextures.clear();
    g_engine->shaders.forEach([](const nv::Shader& s) {
        g_startShaders.push_back({s.name, &s});
        for (const nv::ShaderStage& st : s.stages)
            if (st.texture) g_startTextures.push_back({st.texture->name, st.texture});
    });
    g_startTextureCount = g_engine->textures.count();
    g_startProgramCount = g_engine->vertex_programs.count();
}

bool stillAtStart() {
    nv::Engine& e = *g_engine;
    if (e.shaders.size() != static_cast<int32_t>(g_startShaders.size()) ||
        e.textures.count() != g_startTextureCount || e.vertex_programs.count() != g_startProgramCount)
        return false;
    for (const Listed& l : g_startShaders)
        if (e.findShader(l.name.c_str()) != l.object) return false;
    for (const Listed& l : g_startTextures)
        if (e.findTexture(l.name.c_str()) != l.object) return false;
    return true;
}

void backToStart() {
    nv::Console& c = *g_engine->console;
    const bool registriesKept = stillAtStart();
    if (!registriesKept) {
        g_engine->deleteAllShaders();
        g_engine->deleteAllTextures();
        g_engine->deleteAllVertexPrograms();
    }
    // Nothing current: the first use of anything applies it again.
    g_engine->shaders.current = nullptr;
    g_engine->textures.current = nullptr;
    g_engine->vertex_programs.current = nullptr;
    c.visible = false;
    c.aperture = 12;
    c.inputLength = 0;
    c.input[0] = '\0';
    c.lastCommand[0] = '\0';
    g_engine->draw_normals = false;
    nv::GlState fresh;
    fresh.caps = g_engine->gl.caps;
    g_engine->gl = fresh;
    g_platform->steps.clear();
    g_platform->boxes.clear();
    g_platform->events.clear();
    g_platform->debugLines.clear();
    g_platform->procRequests.clear();
    if (!registriesKept) noteStartState();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!nvfuzz::enterScratch(argc, argv)) return 0;
    ::mkdir("Ini", 0700);
    ::mkdir("tga", 0700);
    nvfuzz::writeText("Ini/tokens.ini", nvfuzz::readSource("data/ini/tokens.ini"));
    nvfuzz::writeText("Ini/Shaders.ini", nvfuzz::readSource("data/ini/Shaders.ini"));
    nvfuzz::writeText("tga/Default.tga", tinyTga());
    nvfuzz::writeText("tga/Font.tga", tinyTga());
    g_platform = new nv::PlatformDouble();
    g_platform->install();
    g_platform->directory = nvfuzz::scratchDir();
    glrec::script().extensions =
        "GL_ARB_multitexture GL_ARB_texture_env_combine GL_EXT_texture_env_combine GL_ARB_vertex_program "
        "GL_EXT_texture3D GL_ARB_transpose_matrix GL_EXT_compiled_vertex_array";
    glrec::setRecording(false);
    nv::g_window->create("fuzz", 640, 480, 32, 0, 24, true);
    startEngine();
    backToStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nv::Console& c = *g_engine->console;
    const uint32_t firstLine = c.lineTotal;
    nv::Font* const font = c.font;
    static bool keys[256];
    const char* p = reinterpret_cast<const char*>(data);
    const char* const end = p + size;
    // Text is drawn in the last frame only: drawing every line of the band
    // in every frame is the same work again and again.
    int frameCount = 0;
    for (const char* q = p; q < end; ++q)
        if (*q == '\x01' && (q == p || q[-1] == '\n')) ++frameCount;
    if (frameCount > kMaxFrames) frameCount = kMaxFrames;
    int frames = 0, lines = 0;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* e = nl ? nl : end;
        if (e > p && *p == '\x01') {
            if (++frames > kMaxFrames) break;
            std::memset(keys, 0, sizeof keys);
            for (const char* k = p + 1; k < e; ++k) keys[static_cast<uint8_t>(*k)] = true;
            c.font = frames == frameCount ? font : nullptr;
            c.processKeys(keys);
            c.font = font;
        } else {
            if (++lines > kMaxLines) break;
            const std::string line(p, e);
            c.execute(line.c_str());
        }
        if (c.inputLength >= sizeof c.input || c.input[c.inputLength] != '\0') std::abort();
        // Any aperture draws the same way; a huge one only draws more lines.
        if (c.aperture > 40) c.aperture = 40;
        if (c.aperture < -40) c.aperture = -40;
        p = nl ? nl + 1 : end;
    }
    if (removedSomething(firstLine)) {
        // A fresh engine is the state after start-up, without what was taken out.
        delete g_engine;
        startEngine();
    }
    backToStart();
    return 0;
}
