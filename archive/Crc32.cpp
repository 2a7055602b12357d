#include "archive/Crc32.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(NV_RAR_NO_SIMD)
#include <immintrin.h>
#define NV_CRC_CLMUL 1
#endif

namespace nv::rar {
namespace {

// Copies at least this big bypass the cache on their way to the destination.
constexpr size_t kStreamCopy = size_t(8) << 20;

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

NV_CLMUL_TARGET inline __m128i fold128(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

#if !defined(NV_RAR_NO_AVX2) && !defined(NV_RAR_NO_SIMD)
#define NV_CRC_WIDE 1
// GCC 12's AVX-512 headers trip its own uninitialized check (_mm512_undefined).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define NV_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse4.1")))

// Every 128-bit lane of x moved forward by the distance k stands for, plus
// next: one fold of four lanes at once.
NV_WIDE_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

// 64 bytes from p, also stored to d when copying.
template <bool Copy, bool Stream>
NV_WIDE_TARGET inline __m512i loadWide(const uint8_t* p, uint8_t* d) {
    const __m512i v = _mm512_loadu_si512(p);
    if constexpr (Copy && Stream) _mm512_stream_si512(reinterpret_cast<__m512i*>(d), v);
    else if constexpr (Copy) _mm512_storeu_si512(d, v);
    return v;
}

// Folds 256 bytes per step in four 512-bit registers, optionally storing
// every loaded block to dst on the way (non-temporal stores need dst
// 64-byte aligned). Needs size >= 256; consumes whole 64-byte blocks and
// leaves one 128-bit remainder to finish like the narrow fold's.
template <bool Copy, bool Stream>
NV_WIDE_TARGET __m128i crcFoldWide(uint32_t c, const uint8_t*& p, uint8_t*& dst, size_t& size) {
    const __m512i k2048 = _mm512_broadcast_i32x4(_mm_set_epi64x(0x1322d1430, 0x11542778a));
    const __m512i k512 = _mm512_broadcast_i32x4(_mm_set_epi64x(0x1c6e41596, 0x154442bd4));
// dst is null when not copying: no offset may be applied to it then.
#define load(at) loadWide<Copy, Stream>(p + (at), Copy ? dst + (at) : dst)
    __m512i x0 = _mm512_xor_si512(load(0), _mm512_castsi128_si512(_mm_cvtsi32_si128(int(c))));
    __m512i x1 = load(64), x2 = load(128), x3 = load(192);
    size_t at = 256;
    for (; size - at >= 256; at += 256) {
        x0 = fold512(x0, k2048, load(at));
        x1 = fold512(x1, k2048, load(at + 64));
        x2 = fold512(x2, k2048, load(at + 128));
        x3 = fold512(x3, k2048, load(at + 192));
    }
    x0 = fold512(x0, k512, x1);
    x0 = fold512(x0, k512, x2);
    x0 = fold512(x0, k512, x3);
    for (; size - at >= 64; at += 64) x0 = fold512(x0, k512, load(at));
#undef load
    if constexpr (Copy && Stream) _mm_sfence();
    // Lanes 0-2 moved forward by 384, 256 and 128 bits onto lane 3.
    const __m512i kTail = _mm512_set_epi64(0, 0, 0x0ccaa009e, 0x1751997d0, 0x15a546366, 0x0f1da05aa,
                                           0x174359406, 0x03db1ecdc);
    const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(x0, kTail, 0x00),
                                           _mm512_clmulepi64_epi128(x0, kTail, 0x11));
    const __m256i half = _mm256_xor_si256(_mm512_castsi512_si256(moved), _mm512_extracti64x4_epi64(moved, 1));
    __m128i r = _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    r = _mm_xor_si128(r, _mm512_extracti32x4_epi32(x0, 3));
    p += at;
    if constexpr (Copy) dst += at;
    size -= at;
    return r;
}

bool haveWide() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul");
    return yes;
}
#pragma GCC diagnostic pop
#endif

// 128 bits of folded state plus whole 16-byte blocks, reduced to the CRC
// register (Barrett).
NV_CLMUL_TARGET uint32_t crcFinish(__m128i x1, const uint8_t* p, size_t size) {
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    while (size >= 16) {
        x1 = fold128(x1, k3k4, load128(p));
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

// Folds 64 bytes per step with carry-less multiplies, then finishes. Needs
// size >= 64 and a multiple of 16.
NV_CLMUL_TARGET uint32_t crcFold(uint32_t c, const uint8_t* p, size_t size) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const auto load = load128;
    const auto fold = fold128;
#ifdef NV_CRC_WIDE
    if (size >= 256 && haveWide()) {
        uint8_t* none = nullptr;
        const __m128i x = crcFoldWide<false, false>(c, p, none, size);
        return crcFinish(x, p, size);
    }
#endif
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
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    return crcFinish(x1, p, size);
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

uint32_t crc32Copy(uint32_t crc, void* dst, const void* src, size_t size) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
#ifdef NV_CRC_WIDE
    if (size >= 4096 && haveWide()) {
        // Up to the destination's next 64-byte boundary the plain way, so
        // the body can use non-temporal stores where the copy is too big
        // to stay in cache anyway.
        const size_t head = (64 - (reinterpret_cast<uintptr_t>(d) & 63)) & 63;
        std::memcpy(d, s, head);
        uint32_t c = crcTable(~crc, s, head);
        d += head;
        s += head;
        size -= head;
        size_t rest = size;
        const __m128i x = size >= kStreamCopy ? crcFoldWide<true, true>(c, s, d, rest)
                                              : crcFoldWide<true, false>(c, s, d, rest);
        // Whole 16-byte blocks finish the fold, the rest goes byte-wise.
        const size_t blocks = rest & ~size_t(15);
        std::memcpy(d, s, rest);
        c = crcFinish(x, s, blocks);
        return ~crcTable(c, s + blocks, rest - blocks);
    }
#endif
    // In pieces that stay in cache between the copy and the checksum.
    constexpr size_t kPiece = 64 * 1024;
    for (size_t done = 0; done < size;) {
        const size_t n = size - done < kPiece ? size - done : kPiece;
        std::memcpy(d + done, s + done, n);
        crc = crc32Update(crc, d + done, n);
        done += n;
    }
    return crc;
}

}  // namespace nv::rar
