#pragma once
// One block of memory that meshes take their vertex arrays from: in main
// memory, or in AGP or video memory through GL_NV_vertex_array_range when the
// driver offers it (falling back to main memory when that is refused).
//
// Chunks are handed out one after another from a cursor, each starting at an
// aligned address; nothing is given back chunk by chunk, only all at once
// with reset. A request that does not fit is refused with null: the block is
// never overrun, and the caller falls back to memory of its own. The memory
// does not know about the console: whoever owns it binds the free-bytes
// figure to a console variable through announceFreeBytes.
#include <cstdint>
#include <functional>
#include <vector>

namespace nv {

class VertexArrayMemory {
public:
    VertexArrayMemory();
    virtual ~VertexArrayMemory();
    VertexArrayMemory(const VertexArrayMemory&) = delete;
    VertexArrayMemory& operator=(const VertexArrayMemory&) = delete;

    // location: 0 main memory, 1 AGP memory, anything else video memory.
    // Alignment is raised to a power of two (0 counts as 1).
    virtual void allocate(uint32_t size, uint32_t location, uint32_t alignment, float readFrequency,
                          float writeFrequency);
    // Gives every chunk back; returns base.
    virtual uint8_t* reset();
    virtual void release();
    // The next aligned chunk of count bytes; null when it does not fit.
    virtual uint8_t* take(uint32_t count);
    virtual void enableRange();
    virtual void disableRange();

    uint32_t location = 0;
    uint8_t* base = nullptr;  // owned
    uint8_t* cursor = nullptr;
    uint8_t* end = nullptr;
    uint32_t alignment = 0;
    int32_t freeBytes = 0;  // the console's "r_freeVAmemory"
    uint32_t size = 0;

    // Called by every allocate with the memory whose freeBytes is to be shown.
    std::function<void(VertexArrayMemory&)> announceFreeBytes;

private:
    struct Block {
        uint8_t* base;
        uint32_t location;
    };
    static void freeBlock(const Block& b);
    void updateFree();
    // Blocks replaced by a later allocate: meshes may still read them.
    std::vector<Block> retired_;
};

}  // namespace nv
