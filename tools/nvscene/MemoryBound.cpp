#include "tools/nvscene/MemoryBound.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Bytes held through operator new, as the allocator counts them.
std::atomic<size_t> g_live{0};
// The live total an allocation may not pass; SIZE_MAX: no bound.
std::atomic<size_t> g_ceiling{SIZE_MAX};
std::atomic<bool> g_refused{false};

void* take(size_t size, size_t alignment) noexcept {
    if (size == 0) size = 1;
    const size_t ceiling = g_ceiling.load(std::memory_order_relaxed);
    if (ceiling != SIZE_MAX) {
        const size_t live = g_live.load(std::memory_order_relaxed);
        if (size > ceiling || live > ceiling - size) {
            g_refused.store(true, std::memory_order_relaxed);
            return nullptr;
        }
    }
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    if (p) g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}

void give(void* p) noexcept {
    if (!p) return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void* takeOrThrow(size_t size, size_t alignment) {
    void* p = take(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace nv {

MemoryBound::MemoryBound(size_t limitBytes) {
    g_refused.store(false);
    const size_t live = g_live.load();
    g_ceiling.store(limitBytes > SIZE_MAX - 1 - live ? SIZE_MAX - 1 : live + limitBytes);
}

MemoryBound::~MemoryBound() { g_ceiling.store(SIZE_MAX); }

bool MemoryBound::exceeded() const { return g_refused.load(); }

size_t MemoryBound::liveBytes() { return g_live.load(); }

}  // namespace nv

// The program's operator new and delete, counted.
void* operator new(size_t size) { return takeOrThrow(size, 0); }
void* operator new[](size_t size) { return takeOrThrow(size, 0); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return take(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return take(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return takeOrThrow(size, size_t(a)); }
void* operator new[](size_t size, std::align_val_t a) { return takeOrThrow(size, size_t(a)); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(size, size_t(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(size, size_t(a));
}
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, size_t) noexcept { give(p); }
void operator delete[](void* p, size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { give(p); }
