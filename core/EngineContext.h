#pragma once
// The narrow view of the engine that the lower layers see.
//
// The engine (engine/Engine.h) is the hub of the system: it owns the
// registries, the console, the font and the vertex array memory. Textures,
// shaders, meshes and the font reach it through this interface and the one
// process-wide pointer below, so that they never include the engine itself.
// The data members are the engine's settings and shared per-frame state.
#include "core/GlState.h"

#include <cstdint>

namespace nv {

class Texture;
class Shader;
class VertexProgram;
class VertexArrayMemory;
class Console;
class Font;

class EngineContext {
public:
    EngineContext();
    virtual ~EngineContext();
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    GlState gl;                   // the cache and the capability flags
    char archive_name[256] = {};  // empty: files come from disk
    char archive_password[256] = {};
    char working_directory[256] = {};
    uint32_t clear_mask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    int32_t frame_polygons = 0;
    bool draw_normals = false;

    // One console line, taken as text (never as a format).
    virtual void printLine(const char* text) = 0;
    // printf-style console line; the result is cut at 255 characters.
    void print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    virtual Texture* getTexture(const char* name, int32_t wrapS, int32_t wrapT, int32_t magFilter,
                                int32_t minFilter) = 0;
    virtual Texture* findTexture(const char* name) = 0;
    virtual void setTexture(Texture* t) = 0;
    virtual VertexProgram* getVertexProgram(const char* name) = 0;
    virtual void setVertexProgram(VertexProgram* v) = 0;
    virtual Shader* getShader(const char* name) = 0;
    virtual Shader* findShader(const char* name) = 0;
    virtual void setShader(Shader* s) = 0;

    virtual VertexArrayMemory* vertexMemory() = 0;
    virtual Console* consoleObject() = 0;
    virtual Font* fontObject() = 0;
};

// The process-wide engine; null before the engine is constructed and after it
// is destroyed. The engine registers itself.
EngineContext* engineContext();
void setEngineContext(EngineContext* e);

}  // namespace nv
