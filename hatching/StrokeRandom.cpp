// fullMipChain, isPowerOfTwo and the stroke generator, apart from the canvases so that
// the CPU-only hatching step links without GL.
#include "hatching/Canvas.h"

namespace nv {

namespace {
uint32_t g_strokeState = 1;
}  // namespace

uint32_t fullMipChain(uint32_t size) {
    uint32_t n = 0;
    while (size) {
        ++n;
        size >>= 1;
    }
    return n;
}

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t strokeRandom() {
    g_strokeState = g_strokeState * 214013u + 2531011u;
    return (g_strokeState >> 16) & 0x7FFFu;
}

uint32_t strokeRandomState() { return g_strokeState; }

void setStrokeRandomState(uint32_t s) { g_strokeState = s; }

}  // namespace nv
