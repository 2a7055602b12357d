#pragma once
// Scripted platform for unit tests: any step can be told to fail, message
// boxes answer from a queue and are recorded, events come from a queue, the
// counter and the clock are set by the test, and get-proc-address answers
// from the recording GL.
#include "platform/Platform.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nv {

struct ShownBox {
    std::string text, caption;
    MessageIcon icon;
    MessageButtons buttons;
};

class PlatformDouble : public Platform {
public:
    PlatformDouble();
    ~PlatformDouble() override;

    // Steps named by their operation ("createContext", "makeCurrent", ...).
    std::set<std::string> failing;
    std::vector<std::string> steps;  // every window/context step called, in order
    std::vector<ShownBox> boxes;
    std::deque<MessageAnswer> answers;  // next answers; empty: Ok, or Yes for Yes/No
    std::deque<PlatformEvent> events;
    std::vector<std::string> debugLines;
    std::map<std::string, std::pair<int, std::vector<uint8_t>>> bmps;  // path -> (unused, rgb)
    std::map<std::string, int> bmpWidth, bmpHeight;

    int64_t counterValue = 0;
    int64_t frequency = 1000000000;
    int64_t epochSeconds = 1000;
    UtcTime utc{2026, 12, 18, 10, 20, 30};
    std::string directory = ".";
    bool cursorVisible = true;
    int cursorX = 0, cursorY = 0;
    int swaps = 0;
    bool contextCurrent = false;  // a context made current and not released since
    std::function<void*(const char*)> procLookup;
    std::vector<std::string> procRequests;

    // Install as the process-wide platform for the object's lifetime.
    void install();

    bool registerWindowClass() override { return step("registerWindowClass"); }
    bool unregisterWindowClass() override { return step("unregisterWindowClass"); }
    bool setFullscreenMode(int, int, int) override { return step("setFullscreenMode"); }
    void restoreDisplayMode() override { step("restoreDisplayMode"); }
    bool createWindow(const char*, int w, int h, bool borderless, const PixelFormat&) override;
    bool getDrawingSurface() override { return step("getDrawingSurface"); }
    bool choosePixelFormat(const PixelFormat&) override { return step("choosePixelFormat"); }
    bool setPixelFormat() override { return step("setPixelFormat"); }
    bool createContext() override { return step("createContext"); }
    bool makeCurrent() override { return contextCurrent = step("makeCurrent"); }
    void showWindow() override { step("showWindow"); }
    bool releaseCurrent() override {
        contextCurrent = false;
        return step("releaseCurrent");
    }
    bool deleteContext() override {
        contextCurrent = false;
        return step("deleteContext");
    }
    bool releaseSurface() override { return step("releaseSurface"); }
    bool destroyWindow() override { return step("destroyWindow"); }
    void swapBuffers() override { ++swaps; }
    // A loading context, when offered: the recording GL serves its thread
    // too. waitLoaderEnded: until one has ended, at most `seconds`.
    bool offerLoaderContext = false;
    bool beginLoaderContext() override;
    void endLoaderContext() override;
    bool waitLoaderEnded(double seconds);
    int loaderContextsEnded() const;

    void showCursor(bool visible) override { cursorVisible = visible; }
    void setCursorPos(int x, int y) override {
        cursorX = x;
        cursorY = y;
    }
    void getCursorPos(int& x, int& y) override {
        x = cursorX;
        y = cursorY;
    }

    MessageAnswer messageBox(const char* text, const char* caption, MessageIcon icon,
                             MessageButtons buttons) override;
    bool pollEvent(PlatformEvent& event) override;
    void postQuit(int exitCode) override;

    UtcTime utcNow() override { return utc; }
    int64_t secondsSinceEpoch() override { return epochSeconds; }
    int64_t counter() override { return counterValue; }
    int64_t counterFrequency() override { return frequency; }

    void debugOutput(const char* text) override { debugLines.emplace_back(text ? text : ""); }
    std::string currentDirectory() override { return directory; }
    void* getProcAddress(const char* name) override;
    bool loadBmp(const char* path, int& width, int& height, std::vector<uint8_t>& rgb) override;

    int windowWidth = 0, windowHeight = 0;
    bool borderless = false;

private:
    bool step(const char* name);
    bool installed_ = false;
    mutable std::mutex loaderMutex_;
    std::condition_variable loaderEnded_;
    int loadersEnded_ = 0;
};

}  // namespace nv
