#pragma once
// The plain-text log "nivora2.log" in the current directory. There is no log
// object that stays open: each writer opens the file, writes and closes it.
// Only window creation truncates it. A file that cannot be opened or written
// (a full disk, a log that is not a regular file: it is never opened in a way
// that could block on a FIFO) loses the line; standard error says so once per
// log, and the run goes on.

namespace nv {

extern const char* const kLogFileName;

class LogWriter {
public:
    explicit LogWriter(bool truncate = false);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void write(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void text(const char* s);  // written as it is, never as a format
    void flush();
    void close();

private:
    void* file_ = nullptr;
};

// Counts the truncations of the log (window creations), so a problem worth
// one line per log can tell whether this log has it already.
unsigned logGeneration();

// Opens for appending, writes one formatted text, closes.
void logLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace nv
