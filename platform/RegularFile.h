#pragma once
// Opening files that a user may have replaced by something else: only
// regular files are opened, and never in a way that can block (a FIFO, a
// terminal or a device is refused before anything waits on it). Reading
// also refuses files above a caller's size bound, so nothing is read
// without end. The caller reports the problem in its own words, naming the
// file; describe() gives the reason as text.
#include <cstdint>
#include <cstdio>
#include <string>

namespace nv {

enum class FileProblem { None, Missing, NotRegular, TooLarge, CannotOpen };

// "no such file", "not a regular file", ... (never null).
const char* describe(FileProblem problem);

// Opens path (as given, no case folding) for reading in binary mode. On
// success size holds the file's size; on failure null and problem says why.
std::FILE* openRegularForReading(const std::string& path, uint64_t maxSize, uint64_t* size,
                                 FileProblem* problem);

// Opens path for writing ("w": created or emptied, or "a": appended to),
// refusing anything that exists and is not a regular file.
std::FILE* openRegularForWriting(const std::string& path, bool append, FileProblem* problem);

// The whole file into out (replacing it), at most maxSize bytes; false with
// problem set when it is not a regular file, too large or unreadable.
bool readRegularFile(const std::string& path, uint64_t maxSize, std::string& out, FileProblem* problem);

}  // namespace nv
