#include "scene/VectorMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

namespace nv {
namespace {

// Small blocks come from the heap, big ones on whole huge pages: either way
// all zeros, writable to the end, and a big one starts on a 2 MiB boundary.
TEST(PageBlock, GivesZerosOfAnySizeAndBigOnesOnHugePageBoundaries) {
    for (size_t n : {size_t(1), size_t(4096), pages::kOnHugePages - 1, pages::kOnHugePages,
                     pages::kHuge * 3 + 17}) {
        PageBlock<uint8_t> b(n);
        ASSERT_NE(b.data(), nullptr) << n;
        size_t nonZero = 0;
        for (size_t i = 0; i < n; i += 997) nonZero += b[i] != 0;
        EXPECT_EQ(nonZero + (b[n - 1] != 0), 0u) << n;
        b[n - 1] = 1;
        if (n >= pages::kOnHugePages) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % pages::kHuge, 0u) << n;
        }
    }
}

// A size whose rounding to whole huge pages would wrap is refused as too big.
TEST(PageBlock, ASizeNearTheAddressSpaceIsRefused) {
    PageBlock<uint8_t> b;
    EXPECT_THROW(b.assign(SIZE_MAX - pages::kHuge), std::bad_alloc);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(pages::take(SIZE_MAX - 1), nullptr);
    PageBlock<uint64_t> words;
    EXPECT_THROW(words.assign(SIZE_MAX / 4), std::bad_alloc);
}

}  // namespace
}  // namespace nv
