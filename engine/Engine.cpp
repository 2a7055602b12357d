#include "engine/Engine.h"

#include "app/GlWindow.h"
#include "app/Log.h"
#include "console/Console.h"
#include "core/Detection.h"
#include "core/GlExt.h"
#include "core/LogSink.h"
#include "engine/ConsoleCommands.h"
#include "texture/Texture.h"
#include "material/Shader.h"
#include "platform/Platform.h"
#include "resources/Font.h"
#include "resources/VertexArrayMemory.h"
#include "resources/VertexProgram.h"
#include "scene/Math.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace nv {

namespace {
// The last projection, kept so a rebuilt window gets the same one.
float g_lastWidth = 800.0f, g_lastHeight = 600.0f, g_lastNear = 0.1f, g_lastFar = 1000.0f;
}  // namespace

Engine* app() { return static_cast<Engine*>(engineContext()); }

void setupProjection(int width, int height, float zNear, float zFar) {
    if (height == 0) height = 1;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, static_cast<double>(static_cast<float>(width) / static_cast<float>(height)),
                   static_cast<double>(zNear), static_cast<double>(zFar));
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    g_lastWidth = static_cast<float>(width);
    g_lastHeight = static_cast<float>(height);
    g_lastNear = zNear;
    g_lastFar = zFar;
}

void reapplyLastProjection() {
    setupProjection(static_cast<int>(g_lastWidth), static_cast<int>(g_lastHeight), g_lastNear,
                    g_lastFar);
}

bool followWindowSize(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    if (static_cast<float>(width) == g_lastWidth && static_cast<float>(height) == g_lastHeight) return false;
    setupProjection(width, height, g_lastNear, g_lastFar);
    return true;
}

bool setupGlState() {
    LogWriter log;
    auto text = [](GLenum e) {
        const GLubyte* s = glGetString(e);
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    log.text("- init openGL engine :\n");
    log.write("    + vendor   : %s\n", text(GL_VENDOR));
    log.write("    + renderer : %s\n", text(GL_RENDERER));
    log.write("    + version  : %s\n", text(GL_VERSION));
    log.write("    + listing all extensions : %s\n", text(GL_EXTENSIONS));
    // At start-up no engine exists yet; its mirror starts as this leaves GL.
    GlState startup;
    EngineContext* e = engineContext();
    (e ? e->gl : startup).applyStartupState();
    return true;
}

Engine::Engine() {
    // The fields above are in their initial state; the shader script path
    // comes from the data directory, read now (outputs go to the current one).
    std::snprintf(working_directory, sizeof working_directory, "%s",
                  platform().dataDirectory().c_str());
    shader_ini.setFile(formatText("%s\\Ini\\Shaders.ini", working_directory));
    setEngineContext(this);
    // Core's lines (missing extensions) go to the program's log file.
    setLogSink([](const char* line) { logLine("%s\n", line); });

    // Nothing may keep drawing with a destroyed object: before a registry
    // destroys one, every reference the engine knows of is cleared.
    textures.beforeDestroy = [this](Texture* t) { shaders.forgetTexture(t); };
    vertex_programs.beforeDestroy = [this](VertexProgram* v) { shaders.forgetVertexProgram(v); };
    shaders.beforeDestroy = [this](Shader* s) {
        if (font) font->forgetShader(s);
        forgetShader(s);
    };
}

Engine::~Engine() {
    int32_t n = deleteAllShaders();
    print("> %d shaders have been deleted", n);
    n = deleteAllTextures();
    print("> %d textures have been deleted", n);
    n = deleteAllVertexPrograms();
    print("> %d vertex program have been deleted", n);
    if (console) console->execute("savelog console.log");
    font.reset();
    console.reset();
    vertex_memory.reset();
    if (engineContext() == this) {
        setEngineContext(nullptr);
        setLogSink(nullptr);
    }
}

void Engine::forgetShader(Shader*) {}

void Engine::setClearColour(float r, float g, float b, float a) {
    clear_colour[0] = r;
    clear_colour[1] = g;
    clear_colour[2] = b;
    clear_colour[3] = a;
    glClearColor(r, g, b, a);
}

void Engine::update() {}

void Engine::beginOverlay(double width, double height) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, width, height, 0.0, -1.0, 1.0);
    gl.setLighting(false);
    gl.setDepthTest(false);
    glMatrixMode(GL_MODELVIEW);
}

void Engine::endOverlay() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void Engine::drawStatistics(int width, int height) {
    if (!font) return;
    const int s = 12, d = 7;
    // Offsets from the right edge as they are at 800 pixels.
    const int fpsFromRight = 800 - 10 * (80 - d), rateFromRight = 800 - 325;
    font->print(width - fpsFromRight, height - s, "FPS : %d", getFps());
    font->print(0, height - s, "%d Poly", frame_polygons);
    font->print(width - rateFromRight, height - d, "%.2f MPoly/s",
                static_cast<double>(static_cast<int64_t>(fps) * frame_polygons) *
                    static_cast<double>(0.000001f));
    font->print(0, height - 5 * s, "Frame   : %2d %%", render_percent);
    font->print(0, height - 4 * s, "CPU     : %2d %%", update_percent);
    font->print(0, height - 3 * s, "Other ? : %2d %%", 100 - update_percent - render_percent);
}

bool Engine::render() { return beginFrame(); }

bool Engine::beginFrame() {
    glClear(clear_mask);
    glLoadIdentity();

    frame_timer.tick();
    fpsAccumulator += static_cast<float>(frame_timer.delta());
    ++frames_this_second;
    if (fpsAccumulator > 1.0f) {
        fpsAccumulator = 0.0f;
        fps = frames_this_second;
        frames_this_second = 0;
        update_percent = static_cast<int32_t>(update_seconds * 100.0f);
        render_percent = static_cast<int32_t>(render_seconds * 100.0f);
        update_seconds = 0.0f;
        render_seconds = 0.0f;
    }

    update_timer.tick();
    updateAccumulator += static_cast<float>(update_timer.delta());
    if (updateAccumulator >= 1.0f) updateAccumulator = 0.0f;  // drop a backlog, never replay it
    update_cost_timer.tick();
    const float step = 1.0f / 60.0f;
    while (updateAccumulator >= step) {
        update();
        updateAccumulator -= step;
    }
    update_cost_timer.tick();
    update_seconds += static_cast<float>(update_cost_timer.delta());

    frame_polygons = 0;
    render_timer.tick();
    return true;
}

void Engine::endFrame() {
    render_timer.tick();
    render_seconds += static_cast<float>(render_timer.delta());
    // The frame is complete and not yet shown: the moment for a screenshot.
    if (g_keyboard && g_keyboard->keys[kScreenshotKey]) {
        g_keyboard->keys[kScreenshotKey] = false;  // one picture per key press
        screenshots.request(nullptr);
    }
    if (screenshots.pending())
        screenshots.endOfFrame(this, g_window ? g_window->getWidth() : 0,
                               g_window ? g_window->getHeight() : 0);
}

bool Engine::init() {
    font = std::make_unique<Font>("Font", 12, 7);
    console = std::make_unique<Console>(font.get(), g_window ? g_window->getWidth() : 800,
                                        g_window ? g_window->getHeight() : 600, 1024, 256, 12);
    detectCapabilities(gl);
    requireEnvCombine(gl.caps);  // the quit it may post ends the run before the first frame
    vertex_memory = std::make_unique<VertexArrayMemory>();
    console->addVariable("r_drawnormals", &draw_normals, false);
    // After the vertex memory exists: it announces "r_freeVAmemory" through these.
    registerConsoleCommands(*this);
    frame_timer.reset();
    update_timer.reset();
    return true;
}

bool Engine::isExtensionSupported(const char* name) { return nv::isExtensionSupported(name); }

int Engine::getFps() { return fps; }

void Engine::printLine(const char* text) {
    if (console) console->print("%s", text ? text : "");
}

// Texture registry.
void Engine::setTexture(Texture* t) { textures.set(t); }
void Engine::deleteTexture(Texture* t) { textures.deleteOne(t); }
void Engine::deleteTextureNamed(const char* name) { textures.deleteNamed(name); }
int32_t Engine::deleteAllTextures() { return textures.deleteAll(); }
void Engine::removeTextureNamed(const char* name) { textures.removeNamed(name); }
Texture* Engine::getTexture(const char* name, int32_t wrapS, int32_t wrapT, int32_t magFilter,
                            int32_t minFilter) {
    return textures.get(name, wrapS, wrapT, magFilter, minFilter);
}
Texture* Engine::findTexture(const char* name) { return textures.find(name); }
int32_t Engine::listTextures() { return textures.list(); }
int32_t Engine::reloadTextures() { return textures.reload(); }

// Shader registry.
Shader* Engine::getShader(const char* name) { return shaders.get(name, shader_ini); }
void Engine::deleteShaderNamed(const char* name) { shaders.deleteNamed(name); }
int32_t Engine::deleteAllShaders() { return shaders.deleteAll(); }
void Engine::removeShaderNamed(const char* name) { shaders.removeNamed(name); }
Shader* Engine::findShader(const char* name) { return shaders.find(name); }
void Engine::setShader(Shader* s) { shaders.set(s); }
int32_t Engine::listShaders() { return shaders.list(); }
int32_t Engine::reloadShaders() { return shaders.reload(shader_ini); }
void Engine::animateShaders() { shaders.animate(); }

// Vertex program registry.
VertexProgram* Engine::getVertexProgram(const char* name) { return vertex_programs.get(name); }
void Engine::deleteVertexProgramNamed(const char* name) { vertex_programs.deleteNamed(name); }
int32_t Engine::deleteAllVertexPrograms() { return vertex_programs.deleteAll(); }
VertexProgram* Engine::findVertexProgram(const char* name) { return vertex_programs.find(name); }
void Engine::setVertexProgram(VertexProgram* v) { vertex_programs.set(v); }
int32_t Engine::listVertexPrograms() { return vertex_programs.list(); }
int32_t Engine::reloadVertexPrograms() { return vertex_programs.reload(); }

// Debug lines.
namespace {
void debugLineState(GlState& gl, bool noCulling) {
    gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
    gl.setLighting(false);
    gl.setTexture2D(false);
    if (noCulling) gl.setCullFace(false);
}
void vertex(const Vec4& v) {
    const GLfloat p[3] = {v.x, v.y, v.z};
    glVertex3fv(p);
}
}  // namespace

void Engine::drawLine(const Vec4& a, const Vec4& b) {
    debugLineState(gl, true);
    glBegin(GL_LINES);
    vertex(a);
    vertex(b);
    glEnd();
    setShader(nullptr);
}

void Engine::drawTriangle(const Vec4* p) {
    debugLineState(gl, false);
    glBegin(GL_LINES);
    vertex(p[0]);
    vertex(p[1]);
    vertex(p[1]);
    vertex(p[2]);
    vertex(p[2]);
    vertex(p[0]);
    glEnd();
    setShader(nullptr);
}

void Engine::drawRay(const Vec4* od) {
    debugLineState(gl, false);
    Vec4 end = od[0];
    end.x += od[1].x;
    end.y += od[1].y;
    end.z += od[1].z;
    glBegin(GL_LINES);
    vertex(od[0]);
    vertex(end);
    glEnd();
    setShader(nullptr);
}

}  // namespace nv
