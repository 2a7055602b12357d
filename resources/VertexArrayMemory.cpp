#include "resources/VertexArrayMemory.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "platform/Platform.h"

#include <climits>
#include <cstdlib>

namespace nv {
namespace {

uint32_t powerOfTwoAtLeast(uint32_t request) {
    if (request <= 1) return 1;
    if (request > (1u << 31)) return 1u << 31;
    uint32_t a = request & (~request + 1);  // lowest set bit
    while (a < request) a <<= 1;
    return a;
}

void box(const char* text, const char* caption) {
    platform().messageBox(text, caption, MessageIcon::None, MessageButtons::Ok);
}

}  // namespace

VertexArrayMemory::VertexArrayMemory() = default;

VertexArrayMemory::~VertexArrayMemory() {
    release();
    for (const Block& b : retired_) freeBlock(b);
}

void VertexArrayMemory::freeBlock(const Block& b) {
    if (!b.base) return;
    if (b.location == 0) {
        std::free(b.base);
        return;
    }
    glDisableClientState(GL_VERTEX_ARRAY_RANGE_WITHOUT_FLUSH_NV);
    if (wglFreeMemoryNV) wglFreeMemoryNV(b.base);
}

void VertexArrayMemory::updateFree() {
    uintptr_t left = static_cast<uintptr_t>(end - cursor);
    freeBytes = left > static_cast<uintptr_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(left);
}

void VertexArrayMemory::allocate(uint32_t bytes, uint32_t where, uint32_t align, float readFrequency,
                                 float writeFrequency) {
    if (base) retired_.push_back(Block{base, location});
    location = where;
    size = bytes;
    base = cursor = end = nullptr;
    freeBytes = 0;
    alignment = powerOfTwoAtLeast(align);
    if (announceFreeBytes) announceFreeBytes(*this);

    EngineContext* e = engineContext();
    bool rangeSupported = e && e->gl.caps.supports_vertex_array_range;
    if (rangeSupported && location != 0) {
        float priority = location == 1 ? 0.5f : 1.0f;
        void* p = wglAllocateMemoryNV ? wglAllocateMemoryNV(static_cast<GLsizei>(size), readFrequency,
                                                            writeFrequency, priority)
                                      : nullptr;
        if (p) {
            base = cursor = static_cast<uint8_t*>(p);
            end = base + size;
            updateFree();
            if (location == 1)
                e->print("> %d kbytes allocated in AGP for vertices array",
                         static_cast<int>(size / 1024));
            else
                e->print("> %d kbytes allocated in VRAM for vertices array",
                         static_cast<int>(size / 1024));
            return;
        }
        box("## AGP or video memory allocation error ##\n\nAllocate in main memory :-((",
            "Not enough memory");
    }

    // malloc(0) may give null; one byte keeps an empty block distinct from a failure.
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        box("## memory allocation error ##", "Fatal error");
        platform().postQuit(1);
        return;
    }
    base = cursor = static_cast<uint8_t*>(p);
    end = base + size;
    location = 0;
    updateFree();
    if (e) e->print("> %d kbytes allocated in RAM for vertices array", static_cast<int>(size / 1024));
}

uint8_t* VertexArrayMemory::take(uint32_t count) {
    if (!cursor) return nullptr;
    uintptr_t at = reinterpret_cast<uintptr_t>(cursor);
    uintptr_t a = alignment ? alignment : 1;
    uintptr_t gap = (a - at) & (a - 1);
    uintptr_t left = static_cast<uintptr_t>(end - cursor);
    if (gap > left || count > left - gap) return nullptr;
    uint8_t* p = cursor + gap;
    cursor = p + count;
    updateFree();
    return p;
}

uint8_t* VertexArrayMemory::reset() {
    cursor = base;
    updateFree();
    return base;
}

void VertexArrayMemory::release() {
    freeBlock(Block{base, location});
    base = cursor = end = nullptr;
    freeBytes = 0;
}

void VertexArrayMemory::enableRange() {
    if (location == 0 || !base) return;
    if (glVertexArrayRangeNV) glVertexArrayRangeNV(static_cast<GLsizei>(size), base);
    glEnableClientState(GL_VERTEX_ARRAY_RANGE_WITHOUT_FLUSH_NV);
    GLint valid = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_RANGE_VALID_NV, &valid);
    if (EngineContext* e = engineContext())
        e->print("%s", valid ? "> vertex array range valid" : "> vertex array range invalid");
}

void VertexArrayMemory::disableRange() {
    if (location == 0) return;
    glDisableClientState(GL_VERTEX_ARRAY_RANGE_NV);
}

}  // namespace nv
