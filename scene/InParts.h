#pragma once
// One piece of work cut into parts that run side by side: part 0 on the
// calling thread, the others on helper threads (platform/ScopedThread.h),
// all joined before inParts returns. The caller says how many helpers it may
// use; a helper that cannot be started leaves its part to the caller, so the
// result never depends on how many ran. What a part throws (a bad_alloc)
// reaches the caller once every part has ended.
#include "platform/ScopedThread.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

namespace nv {

template <class Body>
void inParts(uint32_t parts, Body&& body) {
    if (parts <= 1) {
        body(0u);
        return;
    }
    std::unique_ptr<ScopedThread[]> helpers(new ScopedThread[parts - 1]);
    std::unique_ptr<bool[]> here(new bool[parts]());
    for (uint32_t k = 1; k < parts; ++k) here[k] = !helpers[k - 1].start([&body, k] { body(k); });
    std::exception_ptr first;
    try {
        body(0u);
        for (uint32_t k = 1; k < parts; ++k)
            if (here[k]) body(k);
    } catch (...) {
        first = std::current_exception();
    }
    for (uint32_t k = 1; k < parts; ++k) {
        try {
            helpers[k - 1].join();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

// The start of part k of n when count items are cut into n nearly equal runs.
inline size_t partStart(size_t count, uint32_t k, uint32_t n) {
    return static_cast<size_t>(static_cast<uint64_t>(count) * k / n);
}

}  // namespace nv
