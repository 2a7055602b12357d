#pragma once
// Memory for the big arrays a scene load fills. A vector's capacity can be
// reserved with the whole 2 MiB pages under it advised to be huge, so that
// filling tens of megabytes takes a few dozen page faults rather than
// thousands (advice only: where it is refused nothing changes). Blocks the
// loader keeps to itself (PageBlock) and the edge list's storage
// (PageAllocator) start on a 2 MiB boundary, so that all of a big one is on
// huge pages and goes back to the system in a few steps; nothing in them is
// written by the program before its user writes it.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace nv {

namespace pages {
// Brings in the pages under bytes now, in one call where the system can
// (else a write a page; the values written are the zeros fresh pages
// hold), so that the pass that fills them takes no page faults.
inline void bringIn(void* p, size_t bytes) {
    constexpr uintptr_t kPage = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
#if defined(MADV_POPULATE_WRITE)
    if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0) return;
#endif
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    for (size_t at = 0; at < bytes; at += kPage) b[at] = 0;
}
}  // namespace pages

// Reserves room for n elements, advises huge pages under the part of it not
// yet written and brings its pages in (call it before filling the vector).
template <typename T>
void reserveHugePages(std::vector<T>& v, size_t n) {
    v.reserve(n);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t base = reinterpret_cast<uintptr_t>(v.data());
    const uintptr_t from = (base + v.size() * sizeof(T) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (base + n * sizeof(T)) & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    if (n > v.size()) pages::bringIn(v.data() + v.size(), (n - v.size()) * sizeof(T));
}

namespace pages {
constexpr size_t kHuge = size_t(2) << 20;
// From this size on a block takes whole huge pages (at most half of the
// last one unused), which are faulted in at a few hundred times fewer faults.
constexpr size_t kOnHugePages = kHuge / 2;
// bytes of zeros: at least kOnHugePages of them on whole huge pages, fewer
// from the heap; null when the memory cannot be had.
inline void* take(size_t bytes) {
    if (bytes < kOnHugePages) return std::calloc(bytes, 1);
    if (bytes > SIZE_MAX - 2 * kHuge) return nullptr;  // the rounding below would wrap
    const size_t whole = (bytes + kHuge - 1) & ~(kHuge - 1);
    void* p = ::mmap(nullptr, whole + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kHuge - 1) & ~uintptr_t(kHuge - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    if (start + kHuge > aligned) ::munmap(reinterpret_cast<void*>(aligned + whole), start + kHuge - aligned);
    ::madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}
inline void give(void* p, size_t bytes) {
    if (!p) return;
    if (bytes < kOnHugePages) std::free(p);
    else ::munmap(p, (bytes + kHuge - 1) & ~(kHuge - 1));
}
}  // namespace pages

// A block of n zeros of a trivially copyable type; throws std::bad_alloc,
// as a vector does, when the memory cannot be had.
template <typename T>
class PageBlock {
    static_assert(std::is_trivially_copyable<T>::value, "a block of plain values");

public:
    PageBlock() = default;
    explicit PageBlock(size_t n) { assign(n); }
    ~PageBlock() { clear(); }
    PageBlock(PageBlock&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    PageBlock& operator=(PageBlock&& o) noexcept {
        if (this != &o) {
            clear();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    // n zeros in place of what it held.
    void assign(size_t n) {
        clear();
        if (n == 0) return;
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        data_ = static_cast<T*>(pages::take(n * sizeof(T)));
        if (!data_) throw std::bad_alloc();
        size_ = n;
    }
    // Brings in every page now (pages::bringIn).
    void faultIn() { pages::bringIn(data_, size_ * sizeof(T)); }
    void clear() {
        pages::give(data_, size_ * sizeof(T));
        data_ = nullptr;
        size_ = 0;
    }
    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

// A vector's allocator for arrays written in parts side by side: big
// storage on whole huge pages, and resize leaves the new elements unwritten
// (their first writer gives them their values, and brings in their pages).
template <typename T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = pages::take(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) { pages::give(p, n * sizeof(T)); }
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <typename U>
    bool operator==(const PageAllocator<U>&) const { return true; }
    template <typename U>
    bool operator!=(const PageAllocator<U>&) const { return false; }
};

}  // namespace nv
