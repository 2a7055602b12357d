/*
 * Holds a screenshot request until the end of a frame, then reads the pixels back from GL and
 * writes them as a PNG. request() only stores the name and raises a flag; endOfFrame() consumes
 * the flag and hands over to capture(), which can also be called directly. The search position for
 * default names is kept between captures.
 */
#include "engine/Screenshot.h"

#include "core/EngineContext.h"
#include "core/gl.h"
#include "resources/Png.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace nv {
namespace {

// Exclusive bound: the last default name is number 9999, which still fits four digits.
constexpr uint32_t kMaxNumber = 10000;

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

void Screenshots::request(const char* file) {
    std::string f = trimmed(file);
    // Compared after trimming, so " nothing " also selects a default name.
    if (f == "nothing") f.clear();
    file_ = f;
    pending_ = true;
}

void Screenshots::endOfFrame(EngineContext* e, int width, int height) {
    if (!pending_) return;
    // Cleared before the attempt, so a capture that fails is reported once and not retried on the
    // next frame.
    pending_ = false;
    std::string saved, problem;
    const bool ok = capture(file_, width, height, saved, problem);
    if (!e) return;
    if (ok) e->print("> screenshot saved to '%s'", saved.c_str());
    else if (saved.empty()) e->print("> screenshot not saved: %s", problem.c_str());
    else e->print("> screenshot not saved to '%s': %s", saved.c_str(), problem.c_str());
}

bool Screenshots::capture(const std::string& file, int width, int height, std::string& saved,
                          std::string& problem) {
    saved = file;
    if (width <= 0 || height <= 0) {
        problem = "the window has no size";
        return false;
    }
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // Rows must be packed tightly to match the buffer: at width 5 a row is 15 bytes, but alignment
    // 4 would pad it to 16 and write past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment > 0 ? alignment : 4);

    PngWriteOptions o;
    o.bottomUp = true;  // GL's first row is the bottom one
    if (!file.empty())
        return writePng(file.c_str(), uint32_t(width), uint32_t(height), 3, pixels.data(), o, &problem);

    // Default names: the first free number, created exclusively so that a
    // file appearing meanwhile is skipped, not replaced.
    o.exclusive = true;
    for (uint32_t n = nextNumber_; n < kMaxNumber; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "screenshot%04u.png", n);
        if (writePng(name, uint32_t(width), uint32_t(height), 3, pixels.data(), o, &problem)) {
            saved = name;
            nextNumber_ = n + 1;
            return true;
        }
        // Only this exact text from writePng moves the search on; another failure, such as an
        // unwritable folder, would repeat for every number.
        if (problem != "file exists") {
            saved = name;
            return false;
        }
    }
    saved.clear();
    problem = "every name from screenshot0000.png to screenshot9999.png is taken";
    return false;
}

}  // namespace nv
