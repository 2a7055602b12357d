// libFuzzer target for the console: the engine is made once (recording GL,
// scripted platform, a run folder with the project's INI files and small
// textures); each input is a series of lines. A line starting with byte 1
// is one frame of keys: each following byte is a virtual-key code held down
// for that frame, then the console's key step runs (typing, Tab, F3,
// Enter, which executes). Any other line is executed as typed. Between
// inputs the engine goes back to its state after start-up.
#include "app/GlWindow.h"
#include "console/Console.h"
#include "engine/Engine.h"
#include "resources/VertexArrayMemory.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
nv::PlatformDouble* g_platform = nullptr;
nv::Engine* g_engine = nullptr;
constexpr int kMaxFrames = 16;  // key frames per input

std::string tinyTga() {
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = 2;
    t[14] = 2;
    t[16] = 32;
    return t + std::string(16, '\x7f');
}

void backToStart() {
    nv::Console& c = *g_engine->console;
    g_engine->deleteAllShaders();
    g_engine->deleteAllTextures();
    g_engine->deleteAllVertexPrograms();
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
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (nvfuzz::jobsParent(argc, argv)) return 0;
    nvfuzz::scratchDir();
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
    g_engine = new nv::Engine();
    g_engine->init();
    g_engine->vertex_memory->allocate(1 << 16, 0, 32, 0, 0);
    backToStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nv::Console& c = *g_engine->console;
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
    int frames = 0;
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
            const std::string line(p, e);
            c.execute(line.c_str());
        }
        if (c.inputLength >= sizeof c.input || c.input[c.inputLength] != '\0') std::abort();
        // Any aperture draws the same way; a huge one only draws more lines.
        if (c.aperture > 40) c.aperture = 40;
        if (c.aperture < -40) c.aperture = -40;
        p = nl ? nl + 1 : end;
    }
    backToStart();
    return 0;
}
