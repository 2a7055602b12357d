#pragma once
// The engine: the hub of the system.
//
// It owns the three registries (textures, vertex programs, shaders), the
// console, the overlay font and the vertex array memory; it holds the GL
// state cache and capability flags (in EngineContext, the view the lower
// layers see); and it gives every frame its structure: clear, fixed 60 Hz
// update steps, drawing, the 2D overlay and per-second statistics. The
// demonstration derives from it and overrides update, render and init.
#include "app/Application.h"
#include "app/FrameTimer.h"
#include "app/IniFile.h"
#include "core/EngineContext.h"
#include "engine/Screenshot.h"
#include "texture/TextureRegistry.h"
#include "material/ShaderRegistry.h"
#include "resources/VertexProgramRegistry.h"

#include <cstdint>
#include <memory>

namespace nv {

struct Vec4;

class Engine : public EngineContext, public Application {
public:
    Engine();
    ~Engine() override;

    virtual void update();
    virtual void beginOverlay(double width, double height);
    virtual void endOverlay();
    // The statistics lines in the overlay of a width x height window: the
    // left column at the left edge, the rest anchored to the right edge, all
    // to the bottom (at 800 x 600 where they have always been). Inside
    // Font::begin and end.
    void drawStatistics(int width, int height);
    bool render() override;
    bool init() override;
    virtual bool isExtensionSupported(const char* name);
    virtual int getFps();
    virtual void endFrame();
    bool beginFrame();

    // Texture registry.
    void setTexture(Texture* t) override;
    virtual void deleteTexture(Texture* t);
    virtual void deleteTextureNamed(const char* name);
    virtual int32_t deleteAllTextures();
    virtual void removeTextureNamed(const char* name);
    Texture* getTexture(const char* name, int32_t wrapS, int32_t wrapT, int32_t magFilter,
                        int32_t minFilter) override;
    Texture* findTexture(const char* name) override;
    virtual int32_t listTextures();
    virtual int32_t reloadTextures();

    // Shader registry.
    Shader* getShader(const char* name) override;
    virtual void deleteShaderNamed(const char* name);
    virtual int32_t deleteAllShaders();
    virtual void removeShaderNamed(const char* name);
    Shader* findShader(const char* name) override;
    void setShader(Shader* s) override;
    virtual int32_t listShaders();
    virtual int32_t reloadShaders();
    virtual void animateShaders();

    // Vertex program registry.
    VertexProgram* getVertexProgram(const char* name) override;
    virtual void deleteVertexProgramNamed(const char* name);
    virtual int32_t deleteAllVertexPrograms();
    virtual VertexProgram* findVertexProgram(const char* name);
    void setVertexProgram(VertexProgram* v) override;
    virtual int32_t listVertexPrograms();
    virtual int32_t reloadVertexPrograms();

    // Debug lines; each ends with no shader current.
    virtual void drawLine(const Vec4& a, const Vec4& b);
    virtual void drawTriangle(const Vec4* p);
    virtual void drawRay(const Vec4* od);

    // The clear colour, kept so that a rebuilt context can be given it again
    // (the GL state set-up puts its own colour in place).
    void setClearColour(float r, float g, float b, float a);
    float clear_colour[4] = {0.5f, 0.0f, 0.0f, 0.0f};

    // Called before a shader is destroyed, after the font has let go of it:
    // an application clears its own references here (its meshes).
    virtual void forgetShader(Shader* s);

    // EngineContext
    void printLine(const char* text) override;
    VertexArrayMemory* vertexMemory() override { return vertex_memory.get(); }
    Console* consoleObject() override { return console.get(); }
    Font* fontObject() override { return font.get(); }

    // Owned parts, created by init.
    std::unique_ptr<VertexArrayMemory> vertex_memory;
    std::unique_ptr<Console> console;
    std::unique_ptr<Font> font;

    int32_t frames_this_second = 0;
    int32_t render_percent = 0;
    int32_t update_percent = 0;
    int32_t fps = 0;

    IniFile shader_ini;
    FrameTimer frame_timer, update_timer, render_timer, update_cost_timer;
    float render_seconds = 0.0f;
    float update_seconds = 0.0f;

    TextureRegistry textures;
    ShaderRegistry shaders;
    // Requests from r_screenshot and F12, taken at the end of the frame.
    Screenshots screenshots;
    VertexProgramRegistry vertex_programs;

    // Accumulators carried from frame to frame, and the per-second statistics.
    float fpsAccumulator = 0.0f;
    float updateAccumulator = 0.0f;
};

// The process-wide application; set by the entry point before init runs.
Engine* app();

// Free functions run by the entry point right after the window exists, and
// again by the window-mode console commands on the new context.
void setupProjection(int width, int height, float zNear, float zFar);
void reapplyLastProjection();
// Viewport and projection for a window of width x height when it is not the
// last projection's size (the window was resized); true when it changed.
bool followWindowSize(int width, int height);
bool setupGlState();

}  // namespace nv
