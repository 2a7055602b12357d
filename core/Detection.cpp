/*
 * Fills gl.caps by looking up extension names in the driver's GL_EXTENSIONS string and loads the
 * matching entry points into the global function pointers. Each section of detectCapabilities
 * follows one path: set the flag, then, if the extension is there, fetch its functions, read its
 * limit if it has one and print to the console. Five of the missing extensions are also reported
 * through the log and a message box. It needs a current GL context and must run before any code
 * calls through those pointers.
 */
#include "core/Detection.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "core/LogSink.h"
#include "platform/Platform.h"

#include <cstring>

// The entry points of GL_ARB_vertex_program, glVertexAttrib1sARB to glIsProgramARB,
// kept in rows of the same kind (a formatter would pour them into one paragraph).
// clang-format off
#define NV_ARB_VERTEX_PROGRAM_FUNCTIONS(X) \
    X(glVertexAttrib1sARB) X(glVertexAttrib1fARB) X(glVertexAttrib1dARB) \
    X(glVertexAttrib2sARB) X(glVertexAttrib2fARB) X(glVertexAttrib2dARB) \
    X(glVertexAttrib3sARB) X(glVertexAttrib3fARB) X(glVertexAttrib3dARB) \
    X(glVertexAttrib4sARB) X(glVertexAttrib4fARB) X(glVertexAttrib4dARB) \
    X(glVertexAttrib4NubARB) \
    X(glVertexAttrib1svARB) X(glVertexAttrib1fvARB) X(glVertexAttrib1dvARB) \
    X(glVertexAttrib2svARB) X(glVertexAttrib2fvARB) X(glVertexAttrib2dvARB) \
    X(glVertexAttrib3svARB) X(glVertexAttrib3fvARB) X(glVertexAttrib3dvARB) \
    X(glVertexAttrib4bvARB) X(glVertexAttrib4svARB) X(glVertexAttrib4ivARB) \
    X(glVertexAttrib4ubvARB) X(glVertexAttrib4usvARB) X(glVertexAttrib4uivARB) \
    X(glVertexAttrib4fvARB) X(glVertexAttrib4dvARB) \
    X(glVertexAttrib4NbvARB) X(glVertexAttrib4NsvARB) X(glVertexAttrib4NivARB) \
    X(glVertexAttrib4NubvARB) X(glVertexAttrib4NusvARB) X(glVertexAttrib4NuivARB) \
    X(glVertexAttribPointerARB) X(glEnableVertexAttribArrayARB) \
    X(glDisableVertexAttribArrayARB) \
    X(glProgramStringARB) X(glBindProgramARB) X(glDeleteProgramsARB) X(glGenProgramsARB) \
    X(glProgramEnvParameter4dARB) X(glProgramEnvParameter4dvARB) \
    X(glProgramEnvParameter4fARB) X(glProgramEnvParameter4fvARB) \
    X(glProgramLocalParameter4dARB) X(glProgramLocalParameter4dvARB) \
    X(glProgramLocalParameter4fARB) X(glProgramLocalParameter4fvARB) \
    X(glGetProgramEnvParameterdvARB) X(glGetProgramEnvParameterfvARB) \
    X(glGetProgramLocalParameterdvARB) X(glGetProgramLocalParameterfvARB) \
    X(glGetProgramivARB) X(glGetProgramStringARB) \
    X(glGetVertexAttribdvARB) X(glGetVertexAttribfvARB) X(glGetVertexAttribivARB) \
    X(glGetVertexAttribPointervARB) X(glIsProgramARB)
// clang-format on

namespace nv {
namespace {

// The pointer type is deduced from the variable that receives the address, so each entry gets the
// cast its own declaration asks for.
template <class F>
void fetch(F& entry, const char* name) {
    entry = reinterpret_cast<F>(platform().getProcAddress(name));
}
// Turns the variable's name into the string to look up, so the variable must be spelled exactly
// like the GL function. The semicolon is part of the macro, which lets the vertex program list
// expand to a row of complete statements.
#define NV_FETCH(fn) fetch(fn, #fn);

void say(const char* text) {
    if (EngineContext* ctx = engineContext()) ctx->printLine(text);
}

// format must hold exactly one int conversion, as value is the only argument passed.
void sayNumber(const char* format, int value) {
    if (EngineContext* ctx = engineContext()) ctx->print(format, value);
}

// The texts for one missing extension. Log and box have separate wording, as the box may speak of
// the OpenGL version while the log names the extension.
struct Report {
    const char* logText;
    const char* boxText;
    const char* caption;
};

const Report kMultitexture = {"## multitexturing not supported by your 3d card ! ##",
                              "## multitexturing is not supported by your 3d card ! ##",
                              "Old hardware is still alive"};
const Report kCompiledArrays = {"## compiled vertex array are not supported by your 3d card ! ##",
                                "## compiled vertex array are not supported by your 3d card ! ##",
                                "Old hardware is still alive"};
const Report kTranspose = {
    "## gl_arb_transpose not supported by your 3d card ! ##",
    "## opengl 1.3 is not supported your 3d card or may be your drivers is old ##",
    "Old hardware is still alive"};
const Report kVertexProgram = {
    "## gl_arb_vertex_program not supported by your 3d card ! ##",
    "## opengl 1.4 is not supported your 3d card or may be your drivers is old ##",
    "Incompatible hardware"};
const Report kTexture3d = {"## 3d texture not supported by your 3d card ! ##",
                           "## your 3d card doesn't support 3d texture or your drivers is too old ##",
                           "Hardware failure"};

// The log line is written first, so it is already there when the box appears.
void report(const Report& r) {
    writeLog(r.logText);
    platform().messageBox(r.boxText, r.caption, MessageIcon::None, MessageButtons::Ok);
}

int queryInteger(GLenum pname) {
    // glGetIntegerv leaves the variable alone when the query fails, so the start value makes a
    // failed query read as 0.
    GLint value = 0;
    glGetIntegerv(pname, &value);
    return value;
}

}  // namespace

// Compares whole entries by length and then by content, which a plain substring search would not
// do: "GL_EXT_texture" has 14 characters and does not match the entry "GL_EXT_texture3D" with 16.
// Each call walks the string anew, so this belongs in start-up code rather than in a frame loop.
bool isExtensionSupported(const char* name) {
    if (!name || name[0] == '\0') return false;
    const GLubyte* all = glGetString(GL_EXTENSIONS);
    if (!all) return false;
    const char* p = reinterpret_cast<const char*>(all);
    const char* end = p + std::strlen(p);
    const size_t length = std::strlen(name);
    while (p < end) {
        const char* blank = std::strchr(p, ' ');
        // The last entry may have no blank after it and then runs to the end of the string.
        const size_t n = blank ? static_cast<size_t>(blank - p) : static_cast<size_t>(end - p);
        if (n == length && std::memcmp(p, name, n) == 0) return true;
        // Steps over the entry and its blank. Two blanks in a row give an entry of length 0, which
        // cannot match because an empty name was refused above.
        p += n + 1;
    }
    return false;
}

// Flags are written on every path, but limits and function pointers only when their extension is
// found; otherwise they keep the value they had. Callers therefore have to test the flag before
// using either.
void detectCapabilities(GlState& gl) {
    Capabilities& c = gl.caps;

    c.supports_multitexture = isExtensionSupported("GL_ARB_multitexture");
    if (c.supports_multitexture) {
        NV_FETCH(glActiveTextureARB)
        NV_FETCH(glMultiTexCoord2fARB)
        NV_FETCH(glClientActiveTextureARB)
        // The per-unit mirrors hold kMaxTextureUnits entries; a larger count
        // would send unit loops past them.
        int units = queryInteger(GL_MAX_TEXTURE_UNITS_ARB);
        // A failed query arrives as 0 and is raised to 1, so loops over the units cover at least
        // the first.
        if (units < 1) units = 1;
        if (units > kMaxTextureUnits) units = kMaxTextureUnits;
        c.max_texture_units = units;
        say("> multitexturing supported");
        sayNumber("  %d texture unit", c.max_texture_units);
    } else {
        report(kMultitexture);
    }

    // Either extension provides the clamp-to-edge wrap mode, so one of the two names is enough. If
    // both are missing, the flag is false and nothing is reported.
    c.supports_edge_clamp = isExtensionSupported("GL_SGIS_texture_edge_clamp") ||
                            isExtensionSupported("GL_EXT_texture_edge_clamp");
    if (c.supports_edge_clamp) say("> texture egde clamping supported");

    c.supports_compiled_arrays = isExtensionSupported("GL_EXT_compiled_vertex_array");
    if (c.supports_compiled_arrays) {
        NV_FETCH(glLockArraysEXT)
        NV_FETCH(glUnlockArraysEXT)
        say("> compiled vertex array supported");
    } else {
        report(kCompiledArrays);
    }

    // An optional speed-up: when it is missing, only the flag tells.
    c.supports_vertex_array_range = isExtensionSupported("GL_NV_vertex_array_range");
    if (c.supports_vertex_array_range) {
        NV_FETCH(glFlushVertexArrayRangeNV)
        NV_FETCH(glVertexArrayRangeNV)
        fetch(wglAllocateMemoryNV, "glXAllocateMemoryNV");
        fetch(wglFreeMemoryNV, "glXFreeMemoryNV");
        say("> vertex array range extension supported");
    }

    // Only the flag is recorded; no entry point is fetched for this one.
    c.supports_vertex_array_range2 = isExtensionSupported("GL_NV_vertex_array_range2");
    if (c.supports_vertex_array_range2) say("> vertex array range 2 extension supported");

    c.supports_register_combiners = isExtensionSupported("GL_NV_register_combiners");
    if (c.supports_register_combiners) {
        NV_FETCH(glCombinerParameterfvNV)
        NV_FETCH(glCombinerParameterivNV)
        NV_FETCH(glCombinerParameterfNV)
        NV_FETCH(glCombinerParameteriNV)
        NV_FETCH(glCombinerInputNV)
        NV_FETCH(glCombinerOutputNV)
        NV_FETCH(glFinalCombinerInputNV)
        NV_FETCH(glGetCombinerInputParameterfvNV)
        NV_FETCH(glGetCombinerInputParameterivNV)
        NV_FETCH(glGetCombinerOutputParameterfvNV)
        NV_FETCH(glGetCombinerOutputParameterivNV)
        NV_FETCH(glGetFinalCombinerInputParameterfvNV)
        NV_FETCH(glGetFinalCombinerInputParameterivNV)
        c.max_general_combiners = queryInteger(GL_MAX_GENERAL_COMBINERS_NV);
        say("> register combiners extension supported");
        sayNumber("  %d max general combiners", c.max_general_combiners);
    }

    // The transpose calls became core in OpenGL 1.3, which is why the box text speaks of that
    // version.
    c.supports_transpose_matrix = isExtensionSupported("GL_ARB_transpose_matrix");
    if (c.supports_transpose_matrix) {
        NV_FETCH(glLoadTransposeMatrixfARB)
        NV_FETCH(glLoadTransposeMatrixdARB)
        NV_FETCH(glMultTransposeMatrixfARB)
        NV_FETCH(glMultTransposeMatrixdARB)
        say("> transpose matrix extension supported");
    } else {
        report(kTranspose);
    }

    // The ARB and the EXT form count alike, and the flag does not tell which one was found.
    c.supports_env_combine = isExtensionSupported("GL_ARB_texture_env_combine") ||
                             isExtensionSupported("GL_EXT_texture_env_combine");
    if (c.supports_env_combine) say("> texture environment combine extension supported");

    c.supports_env_dot3 = isExtensionSupported("GL_ARB_texture_env_dot3");
    if (c.supports_env_dot3) say("> dotproduct3 texture extension supported");

    c.supports_generate_mipmap = isExtensionSupported("GL_SGIS_generate_mipmap");
    if (c.supports_generate_mipmap) say("> sgis generate mimap extension supported");

    c.supports_vertex_program = isExtensionSupported("GL_ARB_vertex_program");
    if (c.supports_vertex_program) {
        // Expands to one fetch for each name in the list at the top, so a further entry point of
        // this extension only has to be added there.
        NV_ARB_VERTEX_PROGRAM_FUNCTIONS(NV_FETCH)
        say("> arb vertex program supported");
    } else {
        report(kVertexProgram);
    }

    c.supports_texture3d = isExtensionSupported("GL_EXT_texture3D");
    if (c.supports_texture3d) {
        NV_FETCH(glTexImage3D)
        NV_FETCH(glTexSubImage3D)
        NV_FETCH(glCopyTexSubImage3D)
        say("> 3d texture supported");
    } else {
        // As with the other reports, the program goes on after the box with the flag false, and
        // code that needs 3D textures has to check it.
        report(kTexture3d);
    }
}

#undef NV_FETCH

}  // namespace nv
