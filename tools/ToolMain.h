#pragma once
// The boundary of every command-line tool: runs the tool's body and turns
// whatever escapes it into one line "<tool>: <reason>" and exit code 1, so
// no exception ever leaves a tool. It does not parse arguments or print
// anything on success; counted() puts a count and its noun in agreement
// for the tools' own lines ("1 file", "2 files").
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace nv {

inline std::string counted(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

template <class Body>
int runTool(const char* tool, std::FILE* err, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "%s: out of memory\n", tool);
    } catch (const std::exception& e) {
        std::fprintf(err, "%s: %s\n", tool, e.what());
    } catch (...) {
        std::fprintf(err, "%s: unexpected failure\n", tool);
    }
    return 1;
}

}  // namespace nv
