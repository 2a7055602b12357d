#include "hatching/LevelFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace nv;

namespace {

// Each texel below: its eight black bits counted one by one.
std::vector<uint8_t> literal(const std::vector<uint64_t>& darker, const std::vector<uint64_t>& lighter,
                             uint32_t size) {
    const uint32_t s = size / 2;
    auto black = [&](const std::vector<uint64_t>& b, uint32_t x, uint32_t y) {
        const size_t i = size_t(y) * size + x;
        return uint32_t(b[i / 64] >> (i % 64) & 1);
    };
    std::vector<uint8_t> out(size_t(s) * s);
    for (uint32_t y = 0; y < s; ++y)
        for (uint32_t x = 0; x < s; ++x) {
            uint32_t c = 0;
            for (const auto* b : {&darker, &lighter})
                for (uint32_t q = 0; q < 4; ++q) c += black(*b, 2 * x + q % 2, 2 * y + q / 2);
            out[size_t(y) * s + x] = uint8_t((255 * (8 - c) + 4) / 8);
        }
    return out;
}

}  // namespace

// Both kernels against the literal count, on paper, on all black, on
// random bits of every density and on slices that do not nest; the byte
// after the slice is never written.
TEST(LevelFilter, BitmapKernelsMatchTheLiteralMean) {
    struct Case {
        uint32_t size;
        double darkerDensity, lighterDensity;
    };
    std::mt19937_64 rng(42);
    for (const Case& cs :
         {Case{64, 0.0, 0.0}, Case{64, 1.0, 1.0}, Case{128, 0.5, 0.5}, Case{256, 0.9, 0.1},
          Case{256, 0.1, 0.9}, Case{512, 0.3, 0.02}, Case{128, 1.0, 0.0}}) {
        SCOPED_TRACE(cs.size);
        const size_t words = size_t(cs.size) * cs.size / 64;
        std::vector<uint64_t> darker(words), lighter(words);
        std::bernoulli_distribution d(cs.darkerDensity), l(cs.lighterDensity);
        for (size_t i = 0; i < words * 64; ++i) {
            darker[i / 64] |= uint64_t(d(rng)) << (i % 64);
            lighter[i / 64] |= uint64_t(l(rng)) << (i % 64);
        }
        const std::vector<uint8_t> want = literal(darker, lighter, cs.size);
        std::vector<uint8_t> out(want.size() + 1, 0xA5);
        levelfilter::filterBitsPortable(darker.data(), lighter.data(), cs.size, out.data());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
        EXPECT_EQ(out.back(), 0xA5);
        std::fill(out.begin(), out.end(), 0xA5);
        if (levelfilter::filterBitsSsse3(darker.data(), lighter.data(), cs.size, out.data())) {
            EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
            EXPECT_EQ(out.back(), 0xA5);
        }
        std::fill(out.begin(), out.end(), 0xA5);
        levelfilter::filterBits(darker.data(), lighter.data(), cs.size, out.data());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
    }
}
