#include "app/Log.h"

#include "platform/RegularFile.h"

#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nv {

const char* const kLogFileName = "nivora2.log";

namespace {
unsigned g_generation = 1;
unsigned g_reported = 0;  // the generation whose lost lines were reported

// The log is what would say that the log failed: stderr says it instead,
// once per log, and the run goes on.
void reportLost(const char* why) {
    if (g_reported == g_generation) return;
    g_reported = g_generation;
    std::fprintf(stderr, "nivora2: cannot write %s: %s\n", kLogFileName, why);
}

FILE* openLog(bool append) {
    FileProblem problem = FileProblem::None;
    FILE* f = openRegularForWriting(kLogFileName, append, &problem);
    if (!f) reportLost(problem == FileProblem::CannotOpen ? std::strerror(errno) : describe(problem));
    return f;
}

// Closes f; a write error seen on the way (disk full) is reported.
void closeLog(FILE* f) {
    errno = 0;
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    const int error = errno;
    if (std::fclose(f) != 0 || !ok) reportLost(std::strerror(error ? error : errno ? errno : EIO));
}
}  // namespace

unsigned logGeneration() { return g_generation; }

LogWriter::LogWriter(bool truncate) {
    if (truncate) ++g_generation;
    file_ = openLog(!truncate);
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
    if (file_ && std::fflush(static_cast<FILE*>(file_)) != 0) reportLost(std::strerror(errno));
}

void LogWriter::close() {
    if (file_) closeLog(static_cast<FILE*>(file_));
    file_ = nullptr;
}

void logLine(const char* format, ...) {
    if (!format) return;
    FILE* f = openLog(true);
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    closeLog(f);
}

}  // namespace nv
