// libFuzzer target for vertex program loading: each input is a program file
// on disk, compiled through the recording GL, which reports an error at a
// position drawn from the input (before, inside, at and past the end). The
// driver side does what Mesa does: strlen over the text it is handed.
#include "core/Detection.h"
#include "resources/VertexProgram.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"

#include <cstdlib>
#include <cstring>

namespace {
nv::FakeEngine* g_engine = nullptr;
nv::PlatformDouble* g_platform = nullptr;
nv::VertexProgram* g_program = nullptr;
size_t g_size = 0;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!nvfuzz::enterScratch(argc, argv)) return 0;
    g_engine = new nv::FakeEngine();
    g_platform = new nv::PlatformDouble();
    g_platform->install();
    glrec::script().extensions = "GL_ARB_vertex_program";
    glrec::script().programErrorString = "line 1, column 1: syntax error";
    nv::detectCapabilities(g_engine->gl);
    glrec::setRecording(false);
    glrec::setHook([](const glrec::Call& c) {
        if (c.name != "glProgramStringARB") return;
        const char* text = static_cast<const char*>(c.ptrs.empty() ? nullptr : c.ptrs[0]);
        if (!text || std::strlen(text) > g_size) std::abort();
    });
    g_program = new nv::VertexProgram();
    nvfuzz::writeText("in.vp", "!!ARBvp1.0\nEND\n");
    g_size = 15;
    g_program->create("in.vp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_engine->lines.clear();
    g_platform->debugLines.clear();
    const int span = static_cast<int>(size) + 8;
    const int pick = size >= 2 ? (data[0] | data[1] << 8) : 0;
    glrec::script().programErrorPosition = size >= 2 && (data[0] & 1) ? pick % span - 4 : -1;
    nvfuzz::writeFile("in.vp", data, size);
    g_size = size;
    const bool ok = g_program->reload();
    if (ok != (glrec::script().programErrorPosition == -1)) std::abort();
    if (std::strcmp(g_program->name, "in.vp") != 0) std::abort();
    return 0;
}
