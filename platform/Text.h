#pragma once
// Two small text steps every layer repeats: copying a text into a fixed
// character field, cut to fit, and printf-style formatting into one line of
// the engine's line size (console lines, reports, overlay text, formatted
// file names). Both always terminate their output; neither allocates.
#include <cstdarg>
#include <cstddef>

namespace nv {

// Copies src into dst[capacity], cut at capacity - 1 characters; null src
// copies an empty text. dst and src may be the same buffer.
void copyCut(char* dst, size_t capacity, const char* src);

// A query cut the way a name field of N characters cuts what it holds, so a
// longer name finds what it registered.
template <size_t N>
struct CutName {
    explicit CutName(const char* name) { copyCut(text, N, name); }
    char text[N];
};

// One formatted line holds at most kLineSize - 1 characters.
constexpr size_t kLineSize = 256;

// printf-style into line, cut at kLineSize - 1 characters; returns what
// vsnprintf returns (negative on an encoding error).
int formatLine(char (&line)[kLineSize], const char* format, va_list ap);

}  // namespace nv
