/*
 * Holds the one process-wide engine pointer and turns printf-style calls into finished text, which
 * the derived engine receives through printLine as plain text.
 */
#include "core/EngineContext.h"

#include "platform/Text.h"

#include <cstdarg>

namespace nv {
namespace {
EngineContext* g_engine = nullptr;
}

EngineContext* engineContext() { return g_engine; }
void setEngineContext(EngineContext* e) { g_engine = e; }

EngineContext::EngineContext() = default;
EngineContext::~EngineContext() = default;

void EngineContext::print(const char* format, ...) {
    if (!format) return;
    char line[kLineSize];
    va_list ap;
    va_start(ap, format);
    formatLine(line, format, ap);
    va_end(ap);
    printLine(line);
}

}  // namespace nv
