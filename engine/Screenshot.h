#pragma once
// Screenshots: the frame as it is about to be shown, written as a PNG file.
//
// A request (the console's r_screenshot, or F12) is taken at the end of the
// frame, after the overlay is drawn and before the buffers are swapped, so
// the picture holds everything the window shows. Without a file name the
// next free "screenshotNNNN.png" in the current folder is used; such a name
// never replaces an existing file. The outcome is one console line.
#include <cstdint>
#include <string>

namespace nv {

class EngineContext;

// The virtual-key code that takes a screenshot.
constexpr int kScreenshotKey = 123;  // F12

class Screenshots {
public:
    // file: a path, or empty / "nothing" (what the console passes when no
    // argument follows) for the next free default name.
    void request(const char* file);
    bool pending() const { return pending_; }

    // Takes a pending request from the current read buffer: width x height
    // pixels from the lower-left corner. Reports on e's console.
    void endOfFrame(EngineContext* e, int width, int height);

    // Reads and writes one picture now; false with the reason in problem.
    // saved receives the file name used.
    bool capture(const std::string& file, int width, int height, std::string& saved,
                 std::string& problem);

private:
    bool pending_ = false;
    std::string file_;
    uint32_t nextNumber_ = 0;  // where the search for a free default name starts
};

}  // namespace nv
