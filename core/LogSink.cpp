/*
 * Passes log lines to one installed function, or drops them.
 */
#include "core/LogSink.h"

namespace nv {
namespace {
LogSink g_sink = nullptr;
}

void setLogSink(LogSink sink) { g_sink = sink; }

void writeLog(const char* line) {
    if (g_sink && line) g_sink(line);
}

}  // namespace nv
