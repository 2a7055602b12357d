/*
 * Writes the log through stdio, either with a LogWriter that holds the file for several writes or
 * with logLine for a single one. Both accept a failed open and then drop the text.
 */
#include "app/Log.h"

#include "platform/RegularFile.h"

#include <cstdarg>
#include <cstdio>

namespace nv {

const char* const kLogFileName = "nivora2.log";

namespace {
unsigned g_generation = 1;
}

unsigned logGeneration() { return g_generation; }

LogWriter::LogWriter(bool truncate) {
    // Counted before the open, so the generation advances even when the file cannot be opened.
    if (truncate) ++g_generation;
    file_ = openRegularForWriting(kLogFileName, !truncate, nullptr);
}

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
    // Clearing the pointer makes a second close, the destructor's included, and later writes do
    // nothing.
    if (file_) std::fclose(static_cast<FILE*>(file_));
    file_ = nullptr;
}

void logLine(const char* format, ...) {
    if (!format) return;
    FILE* f = openRegularForWriting(kLogFileName, true, nullptr);
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fclose(f);
}

}  // namespace nv
