/*
 * Runs the engine's console commands. registerConsoleCommands ties names to handlers; those that
 * need the engine take it from app(), so one must be registered while they run. The field of view
 * and the mode switch change the scene's projection while the overlay's is pushed on top, so they
 * pop the overlay, do their work and push it again, which keeps the frame's own endOverlay
 * matched.
 */
#include "engine/ConsoleCommands.h"

#include "app/GlWindow.h"
#include "console/Console.h"
#include "core/Detection.h"
#include "engine/Engine.h"
#include "platform/Platform.h"
#include "resources/VertexArrayMemory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nv {
namespace {

std::string glText(GLenum name) {
    const GLubyte* s = glGetString(name);
    // glGetString gives null without a current context; the report then holds only the prefix.
    return formatReport("> %s", s ? reinterpret_cast<const char*>(s) : "");
}

// The window as it is now; a zero height counts as one, as for the projection.
void windowSize(double& w, double& h) {
    w = g_window ? g_window->getWidth() : 0;
    h = g_window ? g_window->getHeight() : 0;
    if (h == 0) h = 1;
}

std::string quit() {
    platform().postQuit(0);
    return std::string();
}

std::string polygonMode(const char* mode) {
    // Fill is the fallback: a word other than "line" or "point" selects it, and the report repeats
    // the word as typed.
    GLenum m = GL_FILL;
    if (std::strcmp(mode, "line") == 0) m = GL_LINE;
    else if (std::strcmp(mode, "point") == 0) m = GL_POINT;
    glPolygonMode(GL_FRONT_AND_BACK, m);
    return formatReport("> polygone mode : %s", mode);
}

std::string flatShading() {
    // Shading has no mirror in GlState, so GL is called directly. applyStartupState sets smooth
    // shading, so a mode switch ends flat shading.
    glShadeModel(GL_FLAT);
    return "> flat shading lighting";
}

std::string smoothShading() {
    glShadeModel(GL_SMOOTH);
    return "> smooth shading lighting";
}

std::string glVersion() { return glText(GL_VERSION); }
std::string glRenderer() { return glText(GL_RENDERER); }
std::string glVendor() { return glText(GL_VENDOR); }

std::string glExtension(const char* name) {
    const bool found = isExtensionSupported(name);
    return formatReport("> %s%s", name, found ? " extension found" : " extension not found");
}

std::string checkError() {
    // Reading the error also clears it, so a second call reports a later or another pending one,
    // not this one again.
    GLenum code = glGetError();
    if (code == GL_NO_ERROR) return std::string();
    const GLubyte* text = gluErrorString(code);
    if (text) return formatReport("%s", reinterpret_cast<const char*>(text));
    // Reached when GLU has no text for the code; at least four hex digits are written, so 0x506
    // prints as 0x0506.
    return formatReport("> unknown GL error 0x%04X", static_cast<unsigned>(code));
}

std::string fieldOfView(float v) {
    // Kept between 30 and 150 degrees: 10 becomes 30 and 200 becomes 150, and the report shows the
    // value used.
    v = std::clamp(v, 30.0f, 150.0f);
    Engine* e = app();
    double w, h;
    windowSize(w, h);
    // Uncovers the scene's projection under the overlay's; without the pop, the new perspective
    // would be written over the overlay matrix and lost at the frame's endOverlay.
    e->endOverlay();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(static_cast<double>(v), w / h, 0.1, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    e->beginOverlay(w, h);
    return formatReport("> fov set to %f", static_cast<double>(v));
}

std::string addTexture(const char* name) {
    if (app()->getTexture(name, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST))
        return formatReport("> texture <%s> added to the list", name);
    return formatReport("> can't add texture <%s> to the list", name);
}

std::string deleteTexture(const char* name) {
    Engine* e = app();
    // Looked up first because deleteTextureNamed returns nothing, so a wrong name could not be
    // reported afterwards.
    if (!e->findTexture(name)) return formatReport("> texture <%s> not found", name);
    e->deleteTextureNamed(name);
    return formatReport("> texture <%s> deleted", name);
}

std::string removeTexture(const char* name) {
    Engine* e = app();
    if (!e->findTexture(name)) return formatReport("> texture <%s> not found", name);
    e->removeTextureNamed(name);
    return formatReport("> texture <%s> has been removed from list", name);
}

// The platform keeps the GL context across a mode change, so shaders, vertex
// programs and unregistered textures stay valid; the textures are reloaded
// all the same, as they must be on a context of their own.
std::string switchMode(bool windowed, const char* report) {
    Engine* e = app();
    e->endOverlay();
    if (g_window && !g_window->recreate(windowed)) {
        // The user has been told the program will close, and there is no
        // context left for anything below: end the run as a quit does.
        e->gl.loseContext();
        platform().postQuit(0);
        return std::string();
    }
    // The scene's projection has to be in place before beginOverlay pushes it.
    reapplyLastProjection();
    // Turns lighting and the depth test back on, in GL and in the mirror; beginOverlay must come
    // after it to switch them off again for the overlay.
    setupGlState();
    // The start-up state has just set its own clear colour; this puts the engine's back.
    glClearColor(e->clear_colour[0], e->clear_colour[1], e->clear_colour[2], e->clear_colour[3]);
    double w, h;
    windowSize(w, h);
    e->beginOverlay(w, h);
    if (e->console) e->console->execute("r_reloadtextures");
    return report;
}

std::string fullScreenMode() { return switchMode(false, "> switching to full screen mode"); }
std::string windowedMode() { return switchMode(true, "> switching to windowed screen mode"); }

std::string addShader(const char* name) {
    if (app()->getShader(name)) return formatReport("> shader <%s> has been added to the list", name);
    return formatReport("> can't add shader <%s> to the list", name);
}

std::string deleteShader(const char* name) {
    Engine* e = app();
    if (!e->findShader(name)) return formatReport("> shader <%s> not found", name);
    e->deleteShaderNamed(name);
    return formatReport("> shader <%s> deleted", name);
}

std::string removeShader(const char* name) {
    Engine* e = app();
    if (!e->findShader(name)) return formatReport("> shader <%s> not found", name);
    e->removeShaderNamed(name);
    return formatReport("> shader <%s> has been removed from list", name);
}

std::string listShaders() { return formatReport("> %d shaders listed", app()->listShaders()); }
std::string reloadShaders() { return formatReport("> %d shaders reloaded", app()->reloadShaders()); }
std::string listTextures() { return formatReport("> %d textures listed", app()->listTextures()); }
std::string reloadTextures() { return formatReport("> %d textures reloaded", app()->reloadTextures()); }

// Taken when the frame is complete; the engine reports the outcome then.
std::string screenshot(const char* file) {
    app()->screenshots.request(file);
    return std::string();
}

}  // namespace

void registerConsoleCommands(Engine& engine) {
    Console* c = engine.console.get();
    if (!c) return;
    c->addCommand("quit", &quit);
    c->addCommand("r_polygonemode", &polygonMode);
    c->addCommand("r_flatshading", &flatShading);
    c->addCommand("r_smoothshading", &smoothShading);
    c->addCommand("gl_version", &glVersion);
    c->addCommand("gl_renderer", &glRenderer);
    c->addCommand("gl_vendor", &glVendor);
    c->addCommand("gl_extension", &glExtension);
    c->addCommand("gl_checkerror", &checkError);
    c->addCommand("r_fov", &fieldOfView);
    c->addCommand("r_addtexture", &addTexture);
    c->addCommand("r_deltexture", &deleteTexture);
    c->addCommand("r_removetexture", &removeTexture);
    c->addCommand("r_fullscreenmode", &fullScreenMode);
    c->addCommand("r_windowedmode", &windowedMode);
    c->addCommand("r_addshader", &addShader);
    c->addCommand("r_delshader", &deleteShader);
    c->addCommand("r_removeshader", &removeShader);
    c->addCommand("r_listshaders", &listShaders);
    c->addCommand("r_reloadshaders", &reloadShaders);
    c->addCommand("r_listtextures", &listTextures);
    c->addCommand("r_reloadtextures", &reloadTextures);
    c->addCommand("r_screenshot", &screenshot);

    if (engine.vertex_memory) {
        // The raw pointer stays good because the engine owns the vertex memory that keeps this
        // function.
        Engine* owner = &engine;
        // addVariable is given the address of freeBytes, so the memory object must outlive the
        // console; the engine's destructor destroys the console first.
        engine.vertex_memory->announceFreeBytes = [owner](VertexArrayMemory& m) {
            if (owner->console) owner->console->addVariable("r_freeVAmemory", &m.freeBytes, true);
        };
    }
}

}  // namespace nv
