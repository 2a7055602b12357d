#include "app/GlWindow.h"

#include "app/Log.h"

#include <cmath>
#include <cstring>

namespace nv {

GlWindow* g_window = new GlWindow();
Keyboard* g_keyboard = new Keyboard();

Keyboard::Keyboard() { std::memset(keys, 0, sizeof keys); }
Keyboard::~Keyboard() = default;

GlWindow::GlWindow() { title[0] = '\0'; }
GlWindow::~GlWindow() = default;

namespace {
// A failure after the window exists: destroy first, then box, log line, false.
// The log is closed around destroy (which appends on its own) and the
// failure line appended after it, so every line stays in the order written.
bool failAfterWindow(GlWindow& w, LogWriter& log, const char* box, const char* line) {
    log.close();
    w.destroy();
    platform().messageBox(box, "ERROR", MessageIcon::Exclamation, MessageButtons::Ok);
    logLine("%s", line);
    return false;
}

void shutdownError(const char* box, const char* line) {
    platform().messageBox(box, "SHUTDOWN ERROR", MessageIcon::Information, MessageButtons::Ok);
    LogWriter log;
    log.text(line);
    log.flush();
}
}  // namespace

bool GlWindow::create(const char* newTitle, int w, int h, int colour, int stencil, int depth,
                      bool isWindowed) {
    Platform& p = platform();
    LogWriter log(true);
    UtcTime t = p.utcNow();
    log.text("NIVORA 2 engine log file\n");
    log.write("log created the %d/%d/%d at %dh %dm %ds\n\n", t.day, t.month, t.year, t.hour, t.minute,
              t.second);
    const char* safeTitle = newTitle ? newTitle : "";
    log.write(isWindowed ? "- trying to create windowed application <%s> in %dx%d@%d with a %d bit(s) "
                           "stencil buffer and a %d bits z-buffer\n"
                         : "- trying to create fullscreen application <%s> in %dx%d@%d with a %d bit(s) "
                           "stencil buffer and a %d bits z-buffer\n",
              safeTitle, w, h, colour, stencil, depth);

    width = w;
    height = h;
    colourBits = colour;
    windowed = isWindowed ? 1 : 0;
    stencilBits = stencil;
    depthBits = depth;
    active = true;
    std::strncpy(title, safeTitle, sizeof title - 1);
    title[sizeof title - 1] = '\0';
    // A start that fails before running still logs its statistics: counted
    // from here they say 0 seconds, not the seconds since 1970.
    startTime = p.secondsSinceEpoch();

    if (!p.registerWindowClass()) {
        p.messageBox("Failed To Register The Window Class.", "ERROR", MessageIcon::Exclamation,
                     MessageButtons::Ok);
        log.text("## failed to register the window class ##\n");
        return false;
    }
    classRegistered_ = true;

    bool borderless = false;
    if (!isWindowed) {
        if (p.setFullscreenMode(w, h, colour)) {
            borderless = true;
            p.showCursor(false);
        } else if (p.messageBox(
                       "The Requested Fullscreen Mode Is Not Supported By\nYour Video Card. Use "
                       "Windowed Mode Instead?",
                       "Gliv GL", MessageIcon::Exclamation,
                       MessageButtons::YesNo) != MessageAnswer::Yes) {
            p.messageBox("Program Will Now Close.", "ERROR", MessageIcon::Stop, MessageButtons::Ok);
            return false;
        }
    }

    PixelFormat format{colour, depth, stencil};
    if (!p.createWindow(title, w, h, borderless, format)) {
        log.close();
        destroy();
        p.messageBox("Window Creation Error.", "ERROR", MessageIcon::Exclamation, MessageButtons::Ok);
        return false;
    }
    windowHeld_ = true;

    if (!p.getDrawingSurface())
        return failAfterWindow(*this, log, "Can't Create A GL Device Context.",
                               "## can' create a GL device context ##\n");
    surfaceHeld_ = true;
    if (!p.choosePixelFormat(format))
        return failAfterWindow(*this, log, "Can't Find A Suitable PixelFormat.",
                               "## can't find a suitable pixelformat ##\n");
    if (!p.setPixelFormat())
        return failAfterWindow(*this, log, "Can't Set The PixelFormat.",
                               "## can't set the pixelformat ##\n");
    if (!p.createContext())
        return failAfterWindow(*this, log, "Can't Create A GL Rendering Context.",
                               "## can't create a GL rendering context ##\n");
    contextHeld_ = true;
    if (!p.makeCurrent())
        return failAfterWindow(*this, log, "Can't Activate The GL Rendering Context.",
                               "## can't activate the GL rendering context ##\n");

    log.text("- showing the window\n");
    log.flush();
    p.showWindow();
    log.text("- setting up perspective and GL variables\n");
    log.flush();
    p.showCursor(false);
    p.setCursorPos(w >> 1, h >> 1);
    log.text("- that's running!\n");
    log.close();
    startTime = p.secondsSinceEpoch();
    return true;
}

void GlWindow::destroy() {
    Platform& p = platform();
    {
        LogWriter log;
        UtcTime t = p.utcNow();
        int64_t elapsed = p.secondsSinceEpoch() - startTime;
        float average = static_cast<float>(frames) / static_cast<float>(elapsed);
        log.write("- nivora has drawn %d frames in %d seconds, average FPS : %f\n", frames,
                  static_cast<int>(elapsed), static_cast<double>(average));
        log.write("- shutting down at %dh %dm %ds\n", t.hour, t.minute, t.second);
    }
    if (!windowed) {
        p.restoreDisplayMode();
        p.showCursor(true);
    }
    if (contextHeld_) {
        if (!p.releaseCurrent())
            shutdownError("Release Of DC And RC Failed.", "## release of DC and RC failed ##\n");
        if (!p.deleteContext())
            shutdownError("Release Rendering Context Failed.",
                          "## release of rendering context failed ##\n");
        contextHeld_ = false;
    }
    if (surfaceHeld_) {
        if (!p.releaseSurface())
            shutdownError("Release Device Context Failed.", "## release device context failed ##\n");
        surfaceHeld_ = false;
    }
    if (windowHeld_) {
        if (!p.destroyWindow())
            shutdownError("Could Not Release hWnd.", "## could not release HWND ##\n");
        windowHeld_ = false;
    }
    if (classRegistered_) {
        if (!p.unregisterWindowClass())
            shutdownError("Could Not Unregister Class.", "## could not unregister class ##\n");
        classRegistered_ = false;
    }
}

void GlWindow::swapBuffers() {
    ++frames;
    platform().swapBuffers();
}

bool GlWindow::recreate(bool isWindowed) {
    destroy();
    windowed = isWindowed ? 1 : 0;
    char t[256];
    std::memcpy(t, title, sizeof t);
    return create(t, width, height, colourBits, stencilBits, depthBits, isWindowed);
}

void GlWindow::resetStartTime() { startTime = platform().secondsSinceEpoch(); }

void GlWindow::handleEvent(const PlatformEvent& e) {
    switch (e.type) {
    case PlatformEvent::Type::Activate: active = e.active && !e.minimised; break;
    case PlatformEvent::Type::Close: platform().postQuit(0); break;
    case PlatformEvent::Type::KeyDown:
        if (!e.systemKey && g_keyboard) g_keyboard->keys[e.code & 255] = true;
        break;
    case PlatformEvent::Type::KeyUp:
        if (!e.systemKey && g_keyboard) g_keyboard->keys[e.code & 255] = false;
        break;
    case PlatformEvent::Type::Resize:
        // The picture follows the window: the frame reads the size from here.
        if (e.width > 0 && e.height > 0) {
            width = e.width;
            height = e.height;
        }
        break;
    case PlatformEvent::Type::Quit:
    case PlatformEvent::Type::Other:
    case PlatformEvent::Type::MouseDown:
    case PlatformEvent::Type::MouseUp:
    case PlatformEvent::Type::MouseMove:
    case PlatformEvent::Type::Wheel:
    case PlatformEvent::Type::Drop: break;
    }
}

}  // namespace nv
