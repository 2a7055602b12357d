#include "app/Log.h"

#include <cstdarg>
#include <cstdio>

namespace nv {

const char* const kLogFileName = "nivora2.log";

LogWriter::LogWriter(bool truncate) { file_ = std::fopen(kLogFileName, truncate ? "w" : "a"); }

LogWriter::~LogWriter() { close(); }

void LogWriter::write(const char* format, ...) {
    if (!file_ || !format) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(static_cast<FILE*>(file_), format, ap);
    va_end(ap);
}

void LogWriter::text(const char* s) {
    if (file_ && s) std::fputs(s, static_cast<FILE*>(file_));
}

void LogWriter::flush() {
    if (file_) std::fflush(static_cast<FILE*>(file_));
}

void LogWriter::close() {
    if (file_) std::fclose(static_cast<FILE*>(file_));
    file_ = nullptr;
}

void logLine(const char* format, ...) {
    if (!format) return;
    FILE* f = std::fopen(kLogFileName, "a");
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fclose(f);
}

}  // namespace nv
