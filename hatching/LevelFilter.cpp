#include "hatching/LevelFilter.h"

#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define NV_LEVEL_SSSE3 1
#include <tmmintrin.h>
#else
#define NV_LEVEL_SSSE3 0
#endif

namespace nv {
namespace levelfilter {

namespace {

constexpr uint64_t kOdd = 0x5555555555555555ull, kPairs = 0x3333333333333333ull,
                   kNibbles = 0x0F0F0F0F0F0F0F0Full;

// The byte of a texel below with c black texels of the eight above.
constexpr uint32_t greyOf(uint32_t c) { return (255 * (8 - c) + 4) / 8; }

// The black counts of the 32 texels below word w of the four rows above
// (two rows of each slice): pairs of pixels summed per row, then the rows,
// in 4-bit fields: texels 0, 2, 4 ... in `even`, 1, 3, 5 ... in `odd`.
inline void blackCounts(const uint64_t* const rows[4], size_t w, uint64_t& even, uint64_t& odd) {
    even = odd = 0;
    for (int r = 0; r < 4; ++r) {
        const uint64_t x = rows[r][w];
        const uint64_t p = (x & kOdd) + ((x >> 1) & kOdd);
        even += p & kPairs;
        odd += (p >> 2) & kPairs;
    }
}

// By the black counts of two neighbouring texels (the low and the high
// four bits), their two bytes.
struct PairGreys {
    uint16_t bytes[256] = {};
};
constexpr PairGreys pairGreys() {
    PairGreys t;
    for (uint32_t lo = 0; lo <= 8; ++lo)
        for (uint32_t hi = 0; hi <= 8; ++hi)
            t.bytes[lo | hi << 4] = static_cast<uint16_t>(greyOf(lo) | greyOf(hi) << 8);
    return t;
}
constexpr PairGreys kPairGreys = pairGreys();

// The rows of one slice below: each made in words of its own and copied
// out whole, so that only wide stores go to lines not yet in the cache.
template <class MakeRow>
void eachRow(const uint64_t* darker, const uint64_t* lighter, uint32_t sizeAbove, uint8_t* out,
             MakeRow makeRow) {
    const size_t words = sizeAbove / 64;  // per row above
    const uint32_t s = sizeAbove / 2;
    const size_t rowBytes = s;
    std::vector<uint64_t> row(rowBytes / 8);  // 32 bytes per word above
    for (uint32_t y = 0; y < s; ++y, out += rowBytes) {
        const uint64_t* const rows[4] = {darker + 2 * y * words, darker + (2 * y + 1) * words,
                                         lighter + 2 * y * words, lighter + (2 * y + 1) * words};
        makeRow(rows, words, reinterpret_cast<uint8_t*>(row.data()));
        std::memcpy(out, row.data(), rowBytes);
    }
}

#if NV_LEVEL_SSSE3
bool hasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

// 32 texels: the counts in texel order as bytes, each looked up as its grey.
__attribute__((target("ssse3"))) void rowSsse3(const uint64_t* const rows[4], size_t words,
                                               uint8_t* at) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    alignas(16) uint8_t table[16] = {};
    for (uint32_t c = 0; c <= 8; ++c) table[c] = static_cast<uint8_t>(greyOf(c));
    const __m128i greys = _mm_load_si128(reinterpret_cast<const __m128i*>(table));
    for (size_t w = 0; w < words; ++w, at += 32) {
        uint64_t even, odd;
        blackCounts(rows, w, even, odd);
        // Byte b of `even` holds texels 4b and 4b + 2, of `odd` 4b + 1 and 4b + 3.
        const __m128i x = _mm_set_epi64x(static_cast<long long>(odd), static_cast<long long>(even));
        const __m128i lo = _mm_and_si128(x, nibble);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
        const __m128i t01 = _mm_unpacklo_epi8(lo, _mm_srli_si128(lo, 8));  // texels 4b, 4b + 1
        const __m128i t23 = _mm_unpacklo_epi8(hi, _mm_srli_si128(hi, 8));  // 4b + 2, 4b + 3
        __m128i* o = reinterpret_cast<__m128i*>(at);
        _mm_storeu_si128(o, _mm_shuffle_epi8(greys, _mm_unpacklo_epi16(t01, t23)));
        _mm_storeu_si128(o + 1, _mm_shuffle_epi8(greys, _mm_unpackhi_epi16(t01, t23)));
    }
}
#endif

// Four texels at a time, as one 32-bit store.
void rowPortable(const uint64_t* const rows[4], size_t words, uint8_t* bytes) {
    for (size_t w = 0; w < words; ++w) {
        uint64_t even, odd;
        blackCounts(rows, w, even, odd);
        const uint64_t first = (even & kNibbles) | (odd & kNibbles) << 4;    // texels 4b, 4b + 1
        const uint64_t second = (even >> 4 & kNibbles) | (odd & ~kNibbles);  // 4b + 2, 4b + 3
        for (uint32_t b = 0; b < 8; ++b, bytes += 4) {
            const uint16_t a = kPairGreys.bytes[(first >> 8 * b) & 255];
            const uint16_t c = kPairGreys.bytes[(second >> 8 * b) & 255];
            bytes[0] = uint8_t(a);
            bytes[1] = uint8_t(a >> 8);
            bytes[2] = uint8_t(c);
            bytes[3] = uint8_t(c >> 8);
        }
    }
}

}  // namespace

void filterBitsPortable(const uint64_t* darker, const uint64_t* lighter, uint32_t sizeAbove,
                        uint8_t* out) {
    eachRow(darker, lighter, sizeAbove, out, rowPortable);
}

bool filterBitsSsse3(const uint64_t* darker, const uint64_t* lighter, uint32_t sizeAbove, uint8_t* out) {
#if NV_LEVEL_SSSE3
    if (!hasSsse3()) return false;
    eachRow(darker, lighter, sizeAbove, out, rowSsse3);
    return true;
#else
    (void)darker, (void)lighter, (void)sizeAbove, (void)out;
    return false;
#endif
}

void filterBits(const uint64_t* darker, const uint64_t* lighter, uint32_t sizeAbove, uint8_t* out) {
    if (!filterBitsSsse3(darker, lighter, sizeAbove, out))
        filterBitsPortable(darker, lighter, sizeAbove, out);
}

}  // namespace levelfilter
}  // namespace nv
