#include "resources/VertexProgram.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "core/LogSink.h"
#include "platform/Text.h"
#include "resources/MemFile.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace nv {

// ARB vertex programs are a few hundred instructions (drivers report limits
// in the thousands) of short lines: a mebibyte of text is far beyond any
// program a GL compiles, and reaches the compiler whole.
FileBound vertexProgramBound() {
    FileBound b;
    b.maxSize = kMaxVertexProgramSize;
    return b;
}

bool VertexProgram::available() {
    const EngineContext* ctx = engineContext();
    return ctx && ctx->gl.caps.supports_vertex_program && glGenProgramsARB && glBindProgramARB &&
           glProgramStringARB && glDeleteProgramsARB;
}

VertexProgram::~VertexProgram() {
    if (programId != 0) destroyProgram();
}

bool VertexProgram::create(const char* file) {
    if (available()) glGenProgramsARB(1, &programId);
    return load(file);
}

void VertexProgram::destroyProgram() {
    if (programId == 0 || !available()) return;
    // Without a context the program died with it.
    if (engineContext()->gl.hasContext()) glDeleteProgramsARB(1, &programId);
    programId = 0;
}

bool VertexProgram::reload() { return load(name); }

void VertexProgram::enable() {
    if (!available()) return;
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, programId);
    glEnable(GL_VERTEX_PROGRAM_ARB);
}

void VertexProgram::disable() {
    if (!available()) return;
    glDisable(GL_VERTEX_PROGRAM_ARB);
}

void VertexProgram::errorExcerpt(const char* text, uint32_t size, int32_t pos, char (&out)[256]) {
    size_t n = 0;
    if (text && pos >= 0 && static_cast<uint32_t>(pos) < size) {
        const char* from = text + pos;
        const size_t left = size - static_cast<uint32_t>(pos);
        while (n < left && n < sizeof out - 1 && from[n] != '\n') ++n;
        std::memcpy(out, from, n);
    }
    out[n] = '\0';
}

bool VertexProgram::load(const char* file) {
    if (!file) file = "";
    copyCut(name, sizeof name, file);  // a reload passes name itself

    if (!available()) return false;
    EngineContext* ctx = engineContext();

    MemFile mf;
    if (!mf.open(file, ctx->archive_name, ctx->archive_password, vertexProgramBound())) {
        // Said like a missing texture, so an outlines-only picture has a reason.
        char line[400];
        std::snprintf(line, sizeof line, "## cannot open file <%s> ##", file);
        writeLog(line);
        if (mf.refusedSize) {
            std::snprintf(line, sizeof line, "## <%s> refused: %llu bytes, more than a vertex program holds ##",
                          file, static_cast<unsigned long long>(mf.refusedSize));
            writeLog(line);
            ctx->print("> vertex program '%s' refused: %llu bytes, more than a vertex program holds", file,
                       static_cast<unsigned long long>(mf.refusedSize));
        } else {
            ctx->print("> cannot open vertex program '%s'%s", file, mf.isFolder ? ": a folder" : "");
        }
        mf.release();
        return false;
    }
    const char* text = nullptr;
    // glProgramStringARB takes a signed length.
    if (mf.size > static_cast<uint32_t>(INT_MAX) || !mf.take(&text, mf.size)) {
        mf.release();
        return false;
    }
    // Drivers run strlen over the text whatever length they are given, and
    // the file's block ends with its last byte: hand them a terminated copy.
    std::unique_ptr<char[]> terminated(new (std::nothrow) char[size_t{mf.size} + 1]);
    if (!terminated) {
        mf.release();
        return false;
    }
    if (mf.size) std::memcpy(terminated.get(), text, mf.size);
    terminated[mf.size] = '\0';
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, programId);
    glProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(mf.size),
                       terminated.get());
    GLint errorPos = -1;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorPos);

    if (errorPos == -1) {
        ctx->print("> '%s' vertex program loaded and compiled successfully", file);
        mf.release();
        return true;
    }
    ctx->print("> error when compilating vertex program '%s' at character %d", file,
               static_cast<int>(errorPos));
    char excerpt[256];
    errorExcerpt(text, mf.size, errorPos, excerpt);
    const GLubyte* message = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
    ctx->print("  '%s' : %s", excerpt, message ? reinterpret_cast<const char*>(message) : "");
    mf.release();
    return false;
}

}  // namespace nv
