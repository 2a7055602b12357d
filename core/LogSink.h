#pragma once
// Where core's own log lines go. The log file itself (app/Log.h) is not
// core's to include, so core only hands lines to a function installed here;
// the engine installs the log file's writer when it is constructed. Without
// a sink the line is dropped. Nothing here formats: text is written as it is.
namespace nv {

using LogSink = void (*)(const char* line);

// Null removes the sink.
void setLogSink(LogSink sink);

// One log line, without its line end (the sink ends it); null is ignored.
void writeLog(const char* line);

}  // namespace nv
