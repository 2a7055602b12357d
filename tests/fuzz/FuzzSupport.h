#pragma once
// Shared set-up of the libFuzzer targets: one scratch folder per process
// (in memory when /dev/shm exists, removed at exit), made the working
// directory, whose log is a link to /dev/null (the engine refuses it as not
// a regular file, so millions of runs do not fill a log), and a quick
// whole-file write. The parent of -jobs or -fork runs no input and must
// keep its own working directory, where libFuzzer writes the jobs' logs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nvfuzz {

// True in the process that only runs the jobs (-jobs=N or -fork=N).
inline bool jobsParent(int* argc, char*** argv) {
    for (int i = 1; argc && argv && i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-jobs=", 6) == 0 || std::strncmp((*argv)[i], "-fork=", 6) == 0)
            return true;
    return false;
}

// Kept apart from the std::string: exit handlers run after statics die.
inline char g_scratchForExit[4096];

inline void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(g_scratchForExit, ignored);
}

inline const std::string& scratchDir() {
    static const std::string dir = [] {
        struct stat st;
        std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/nv_fuzz_XXXXXX";
        if (!::mkdtemp(&tmpl[0])) std::abort();
        if (::chdir(tmpl.c_str()) != 0) std::abort();
        if (::symlink("/dev/null", "nivora2.log") != 0) std::abort();
        std::snprintf(g_scratchForExit, sizeof g_scratchForExit, "%s", tmpl.c_str());
        std::atexit(removeScratch);
        return tmpl;
    }();
    return dir;
}

// Every target's start: the jobs' parent does nothing, a job works in a
// scratch folder of its own. False in the parent.
inline bool enterScratch(int* argc, char*** argv) {
    if (jobsParent(argc, argv)) return false;
    scratchDir();
    return true;
}

// Writes bytes as the whole file name (relative to the scratch folder).
inline void writeFile(const char* name, const uint8_t* data, size_t size) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

inline std::string readSource(const char* relative) {
    std::ifstream in(std::string(NV_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().empty()) std::abort();
    return s.str();
}

inline void writeText(const char* name, const std::string& text) {
    writeFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace nvfuzz
