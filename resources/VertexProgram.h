#pragma once
// One GL_ARB_vertex_program program object made from a program text file
// (read through MemFile with the engine's archive settings).
//
// Loading reports on the console: one line on success; on a compilation
// error the error position, then the source from that position to the line
// end and the driver's message. Without the extension (capability flag off
// or entry points missing) no entry point is ever called: create and load
// report false, enable and disable do nothing. A file that cannot be read
// (missing, a folder entry, beyond kMaxVertexProgramSize) is a log line and a
// console line. Which program is current is
// the registry's business (VertexProgramRegistry), not this class's.
#include "core/gl.h"

#include <cstdint>

namespace nv {

struct FileBound;

// Program text beyond this is refused before it is read.
constexpr uint32_t kMaxVertexProgramSize = 1u << 20;
FileBound vertexProgramBound();

class VertexProgram {
public:
    VertexProgram() = default;
    // Gives the GL program name back when one was generated.
    virtual ~VertexProgram();
    VertexProgram(const VertexProgram&) = delete;
    VertexProgram& operator=(const VertexProgram&) = delete;

    virtual bool create(const char* file);  // new GL name, then load(file)
    virtual void destroyProgram();          // deletes the GL name now
    virtual bool reload();                  // load(name)
    virtual void enable();                  // bind, then enable GL_VERTEX_PROGRAM_ARB
    virtual void disable();                 // disable only; the binding stays
    // Compiles the file into programId; the program stays bound afterwards.
    virtual bool load(const char* file);

    const char* registryName() const { return name; }

    // True when the extension and every entry point this class calls exist.
    static bool available();

    // The source from position pos up to (not including) the first newline,
    // the end of the text or 255 characters, zero-terminated into out; empty
    // when pos is outside the text.
    static void errorExcerpt(const char* text, uint32_t size, int32_t pos, char (&out)[256]);

    GLuint programId = 0;
    char name[256] = {};
};

}  // namespace nv
