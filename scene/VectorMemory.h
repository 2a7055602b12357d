#pragma once
// Memory advice for the big arrays a scene load fills: a vector's capacity
// is reserved first and the whole 2 MiB pages under it are advised to be
// huge, so that filling tens of megabytes takes a few dozen page faults
// rather than thousands. Advice only: where it is refused nothing changes.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nv {

// Reserves room for n elements and advises huge pages under the part of it
// not yet written (call it before filling the vector).
template <typename T>
void reserveHugePages(std::vector<T>& v, size_t n) {
    v.reserve(n);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t base = reinterpret_cast<uintptr_t>(v.data());
    const uintptr_t from = (base + v.size() * sizeof(T) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (base + n * sizeof(T)) & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace nv
