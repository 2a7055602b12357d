#include "core/EngineContext.h"

#include <cstdarg>
#include <cstdio>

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
    char line[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    printLine(line);
}

}  // namespace nv
