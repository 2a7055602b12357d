#include "platform/Text.h"

#include <cstdio>
#include <cstring>

namespace nv {

void copyCut(char* dst, size_t capacity, const char* src) {
    if (capacity == 0) return;
    const size_t n = src ? strnlen(src, capacity - 1) : 0;
    if (n) std::memmove(dst, src, n);
    dst[n] = '\0';
}

int formatLine(char (&line)[kLineSize], const char* format, va_list ap) {
    return std::vsnprintf(line, sizeof line, format, ap);
}

}  // namespace nv
