#include "console/Console.h"

#include "app/GlWindow.h"
#include "app/Log.h"
#include "platform/Path.h"
#include "platform/AtomicFile.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace nv {
namespace {

// Bounded so that a silly request cannot ask for gigabytes of ring.
constexpr uint32_t kMaxLines = 1u << 16;
constexpr uint32_t kMaxLength = 1u << 12;

uint32_t powerOfTwoAtLeast(uint32_t request, uint32_t cap) {
    uint32_t p = 1;
    while (p < request && p < cap) p <<= 1;
    return p;
}

}  // namespace

Console::Console(Font* font, int32_t width, int32_t height, uint32_t requestedLines,
                 uint32_t requestedLength, int32_t aperture)
    : font(font),
      lineCount(powerOfTwoAtLeast(requestedLines, kMaxLines)),
      lineMask(lineCount - 1),
      lineLength(powerOfTwoAtLeast(requestedLength, kMaxLength)),
      lengthMask(lineLength - 1),
      width(width),
      height(height),
      aperture(aperture),
      ring_(new char[static_cast<size_t>(lineCount) * lineLength]) {
    addVariable("c_aperture", &this->aperture, false);
}

Console::~Console() = default;

void Console::processKeys(Keyboard& keyboard) { processKeys(keyboard.keys); }

void Console::addLine(const char* text) {
    char* dst = slot(lineTotal);
    std::snprintf(dst, lineLength, "%s", text ? text : "");
    ++lineTotal;
}

void Console::print(const char* format, ...) {
    if (!format) return;
    char text[kLineSize];
    va_list ap;
    va_start(ap, format);
    formatLine(text, format, ap);
    va_end(ap);
    addLine(text);
    platform().debugOutput(text);
    platform().debugOutput("\n");
}

uint32_t Console::firstHeldLine() const { return lineTotal > lineCount ? lineTotal - lineCount : 0; }

const char* Console::line(uint32_t k) const {
    if (k >= lineTotal || k < firstHeldLine()) return nullptr;
    return slot(k);
}

bool Console::saveLog(const char* fileName) {
    if (!fileName) return false;
    std::string path = resolvePath(fileName);
    std::string text;
    for (uint32_t k = firstHeldLine(); k < lineTotal; ++k) {
        text += slot(k);
        text += '\n';
    }
    // Whole or not at all: a full disk keeps the earlier file and says so.
    std::string problem;
    if (writeFileAtomically(path, text.data(), text.size(), &problem)) return true;
    logLine("## cannot write <%s>: %s ##\n", fileName, problem.c_str());
    std::fprintf(stderr, "nivora2: cannot write %s: %s\n", fileName, problem.c_str());
    return false;
}

}  // namespace nv
