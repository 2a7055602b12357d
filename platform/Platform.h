#pragma once
// The operations the engine needs from the window system and the OS, and
// nothing else: window and GL context steps, message boxes, the cursor, time,
// the high-resolution counter, the quit request, events, the debug output
// channel, the current directory, get-proc-address and the BMP loader.
//
// The real implementation is SDL2 (platform/sdl/SdlPlatform.h); unit tests
// use a scripted double (tests/support/PlatformDouble.h). Engine code
// includes neither SDL nor X11.
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

enum class MessageIcon { None, Exclamation, Stop, Information };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct UtcTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct PixelFormat {
    int colourBits = 16;
    int depthBits = 16;
    int stencilBits = 0;
};

// What the window's event handler gets. Keys arrive already translated into
// virtual-key codes (platform/VirtualKeys.h); system keys (Alt held, F10) are
// flagged. Mouse positions are in window pixels from the top-left corner.
struct PlatformEvent {
    enum class Type { Quit, Close, Activate, KeyDown, KeyUp, Resize, Other, MouseDown, MouseUp,
                      MouseMove, Wheel, Drop };
    enum Button { Left = 1, Middle = 2, Right = 3 };
    Type type = Type::Other;
    int code = 0;            // Quit: exit code; keys: virtual-key code; mouse: the Button
    bool active = false;     // Activate: gained (true) or lost (false)
    bool minimised = false;  // Activate: the window is minimised
    bool systemKey = false;  // keys: sent as a system key
    int x = 0, y = 0;        // mouse: position; Wheel: steps (y > 0 away from the user)
    int width = 0, height = 0;  // Resize: the new drawable size (0: not known)
    std::string path;           // Drop: the file dropped on the window
};

class Platform {
public:
    virtual ~Platform() = default;

    // Window and context, in the order the window creation uses them.
    virtual bool registerWindowClass() = 0;
    virtual bool unregisterWindowClass() = 0;
    virtual bool setFullscreenMode(int width, int height, int bits) = 0;
    virtual void restoreDisplayMode() = 0;
    virtual bool createWindow(const char* title, int width, int height, bool borderless,
                              const PixelFormat& format) = 0;
    virtual bool getDrawingSurface() = 0;
    virtual bool choosePixelFormat(const PixelFormat& format) = 0;
    virtual bool setPixelFormat() = 0;
    virtual bool createContext() = 0;
    virtual bool makeCurrent() = 0;
    virtual void showWindow() = 0;  // show, raise, focus
    virtual bool releaseCurrent() = 0;
    virtual bool deleteContext() = 0;
    virtual bool releaseSurface() = 0;
    virtual bool destroyWindow() = 0;
    virtual void swapBuffers() = 0;

    // A GL context for a loading thread that shares the window context's
    // objects (textures), so that an upload there goes on beside the
    // window's thread: beginLoaderContext, on the loading thread once the
    // window's context is made, makes one and makes it current there (false:
    // none; load on the window's thread); endLoaderContext, on the same
    // thread, ends it. The window and its context must stay until then.
    virtual bool beginLoaderContext() { return false; }
    virtual void endLoaderContext() {}

    virtual void showCursor(bool visible) = 0;
    virtual void setCursorPos(int x, int y) = 0;
    virtual void getCursorPos(int& x, int& y) = 0;

    virtual MessageAnswer messageBox(const char* text, const char* caption, MessageIcon icon,
                                     MessageButtons buttons) = 0;

    virtual bool pollEvent(PlatformEvent& event) = 0;
    virtual void postQuit(int exitCode) = 0;

    virtual UtcTime utcNow() = 0;
    virtual int64_t secondsSinceEpoch() = 0;
    virtual int64_t counter() = 0;
    virtual int64_t counterFrequency() = 0;

    // Text as given; the caller adds the line ends.
    virtual void debugOutput(const char* text) = 0;
    virtual std::string currentDirectory() = 0;
    // Where the program's data (ini/, data.rar) is read from; what it writes
    // goes to the current directory. By default the current directory.
    virtual std::string dataDirectory() { return currentDirectory(); }
    virtual void* getProcAddress(const char* name) = 0;

    // 8-bit RGB rows, bottom row first (the BMP's own order).
    virtual bool loadBmp(const char* path, int& width, int& height, std::vector<uint8_t>& rgb) = 0;
};

// The process-wide platform. It must be set before anything else runs.
Platform& platform();
Platform* platformPointer();
void setPlatform(Platform* p);

}  // namespace nv
