#pragma once
// The import stage in a child process, so that an importer that crashes,
// aborts or never returns on a hostile file fails the conversion instead of
// ending or hanging the program that converts (nvscene, nvview).
//
// The child is a fork() of the caller: it runs the import, writes its
// record (ImportRecord.h) into a pipe and ends with _exit, touching
// nothing else of the caller (no exit handlers, no logging, no GL), which
// keeps it safe in a program with other threads. Its CPU time is limited
// (RLIMIT_CPU), it dumps no core, and the common signals act by default in
// it; the parent reads the record with a wall-clock guard besides, decodes
// it as untrusted bytes within the converter's memory bound, and always
// reaps the child and closes the pipe. The parent only reads the pipe, so
// SIGPIPE cannot reach it.
//
// Failures, as `error` (the caller names the model): "the importer crashed
// on this model (Segmentation fault)", "the importer did not finish within
// N s", "the importer failed on this model (exit status N)", "the
// importer's result is broken: <why>"; a record that is a failure gives its
// message.
#include "tools/nvscene/ImportRecord.h"

#include <cstdint>
#include <functional>
#include <string>

namespace nv {

struct ImportLimits {
    unsigned cpuSeconds = 10;   // the child's CPU time
    unsigned wallSeconds = 25;  // the parent's wait for the whole record
};

// Generous for real models (a million triangles import in a few seconds):
// 10 s and one more per MiB of model; `asked` (when not 0) replaces it.
// The wall-clock guard is twice that and 5 s, for a loaded machine.
ImportLimits importLimits(uint64_t modelBytes, unsigned askedCpuSeconds = 0);

// Runs `import` in a child with a writer onto the pipe and decodes what it
// sends into `record`. False with `error` when the child did not send one
// whole record and end well; true otherwise (the record may be a failure).
bool importInChild(const std::function<bool(ImportRecordWriter&)>& import, const ImportLimits& limits,
                   ImportRecord& record, std::string& error);

}  // namespace nv
