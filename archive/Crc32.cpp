/*
 * Continues a CRC-32 over a buffer, choosing the method by size and processor. crc32Update inverts
 * the register, gives the largest multiple of 16 bytes to the folding code when there are at least
 * 64 and the processor can run it, leaves the rest to the table loop, and inverts back. Both
 * methods take and return the same raw register, so one can carry on where the other stopped. The
 * tables are built once, on first use, and only read afterwards.
 */
#include "archive/Crc32.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NV_CRC_CLMUL 1
#endif

namespace nv::rar {
namespace {

// Slice-by-16 tables for machines without carry-less multiply, and for the
// short heads and tails of the folding path.
struct Tables {
    uint32_t t[16][256];
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Bits leave at the low end: 128 shifts down to 1 in seven steps, and the eighth makes
            // t[0][128] = 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        // t[s][i] is byte i's effect after s further zero bytes, so t[0] must be complete first.
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 16; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

inline uint32_t load32le(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// Works on the raw register (no pre/post inversion).
uint32_t crcTable(uint32_t c, const uint8_t* p, size_t size) {
    const Tables& tb = tables();
    while (size >= 16) {
        // The old register reaches only the first four bytes; the other twelve are looked up as
        // they are.
        const uint32_t a = load32le(p) ^ c, b = load32le(p + 4), d = load32le(p + 8),
                       e = load32le(p + 12);
        // The first byte has 15 more after it in the block and so uses t[15]; the last uses t[0].
        c = tb.t[15][a & 0xFF] ^ tb.t[14][(a >> 8) & 0xFF] ^ tb.t[13][(a >> 16) & 0xFF] ^
            tb.t[12][a >> 24] ^ tb.t[11][b & 0xFF] ^ tb.t[10][(b >> 8) & 0xFF] ^
            tb.t[9][(b >> 16) & 0xFF] ^ tb.t[8][b >> 24] ^ tb.t[7][d & 0xFF] ^ tb.t[6][(d >> 8) & 0xFF] ^
            tb.t[5][(d >> 16) & 0xFF] ^ tb.t[4][d >> 24] ^ tb.t[3][e & 0xFF] ^ tb.t[2][(e >> 8) & 0xFF] ^
            tb.t[1][(e >> 16) & 0xFF] ^ tb.t[0][e >> 24];
        p += 16;
        size -= 16;
    }
    while (size--) c = (c >> 8) ^ tb.t[0][(c ^ *p++) & 0xFF];
    return c;
}

#ifdef NV_CRC_CLMUL
#define NV_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

NV_CLMUL_TARGET inline __m128i load128(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Multiplies each half of x by its own constant, which carries it forward to where `next` lies in
// the stream.
NV_CLMUL_TARGET inline __m128i fold128(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds 64 bytes per step with carry-less multiplies, then reduces the last
// 128 bits to 32 (Barrett). Needs size >= 64 and a multiple of 16.
NV_CLMUL_TARGET uint32_t crcFold(uint32_t c, const uint8_t* p, size_t size) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const auto load = load128;
    const auto fold = fold128;

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(c)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    size -= 64;
    while (size >= 64) {
        x1 = fold(x1, k1k2, load(p));
        x2 = fold(x2, k1k2, load(p + 16));
        x3 = fold(x3, k1k2, load(p + 32));
        x4 = fold(x4, k1k2, load(p + 48));
        p += 64;
        size -= 64;
    }
    // Merges the four lanes in stream order, each fold moving x1 on by 16 bytes.
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    while (size >= 16) {
        x1 = fold(x1, k3k4, load(p));
        p += 16;
        size -= 16;
    }
    // 128 -> 64 bits, appending the 32 zero bits the remainder needs.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), t);
    // Barrett reduction 64 -> 32 bits.
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return uint32_t(_mm_extract_epi32(x1, 1));
}

bool haveClmul() {
    // crcFold is compiled for both extensions, so both must be present before it is called.
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}
#endif

}  // namespace

const uint32_t* crc32Table() { return tables().t[0]; }

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
#ifdef NV_CRC_CLMUL
    if (size >= 64 && haveClmul()) {
        // For 100 bytes, 96 are folded and 4 go to the tables.
        const size_t body = size & ~size_t(15);
        c = crcFold(c, p, body);
        p += body;
        size -= body;
    }
#endif
    // With size 0 the two inversions cancel and crc comes back unchanged.
    return ~crcTable(c, p, size);
}

}  // namespace nv::rar
