#include "archive/Rar20Decoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__) && !defined(NV_RAR_NO_SIMD)
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#endif

namespace nv::rar {
namespace {

// The largest codable distance is 1 MiB. The ring is twice that, so wide
// copies may write a few bytes past a match's end: those bytes lie further
// back than any distance can reach until they are written again.
constexpr uint32_t kMaxDistance = 0x100000;
constexpr uint32_t kRingSize = 2 * kMaxDistance;
constexpr uint32_t kRingMask = kRingSize - 1;
// Room a wide copy may write past a match's end.
constexpr uint32_t kCopySlack = 16;
// Output is handed over in chunks well below the ring size, so a chunk is
// still in the ring when it is flushed, even after an overlong last match.
constexpr uint64_t kFlushChunk = 0x40000;

constexpr int kMainSize = 298, kDistSize = 48, kLenSize = 28, kAudioSize = 257;
constexpr int kLzTableTotal = kMainSize + kDistSize + kLenSize;
constexpr int kMaxTableTotal = kAudioSize * 4;
constexpr int kBitLengthCodes = 19;
constexpr uint32_t kNoDistance = 0xFFFFFFFFu;

// Symbols of the main LZ table above the 256 literals.
enum : int {
    kRepeatLastMatch = 256,      // the last length and distance again
    kFirstRecentDistance = 257,  // 257..260: one of the last four distances, new length
    kFirstShortMatch = 261,      // 261..268: length 2, short distance slots
    kNewTables = 269,            // new Huffman tables follow
    kFirstLongMatch = 270,       // 270..297: length slot, then a distance symbol
};
// The audio tables' one symbol above the 256 byte deltas.
constexpr int kAudioNewTables = 256;
// Symbols of the bit-length table above the 16 length deltas.
enum : int { kRepeatPrevious = 16, kShortZeroRun = 17 };

constexpr uint8_t kLenBits[kLenSize] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                        2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
constexpr uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};

struct SlotTables {
    uint32_t lenBase[kLenSize];
    uint8_t distBits[kDistSize];
    uint32_t distBase[kDistSize];
    SlotTables() {
        uint32_t base = 0;
        for (int i = 0; i < kLenSize; ++i) {
            lenBase[i] = base;
            base += 1u << kLenBits[i];
        }
        base = 0;
        for (int i = 0; i < kDistSize; ++i) {
            distBits[i] = uint8_t(i < 4 ? 0 : i < 34 ? i / 2 - 1 : 16);
            distBase[i] = base;
            base += 1u << distBits[i];
        }
    }
};
const SlotTables kSlots;

inline uint64_t load64be(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// MSB-first reader over a buffer with kInputPadding spare bytes at the end.
// The 64-bit buffer is refilled a word at a time and then holds at least 56
// bits: enough for any one LZ symbol with its extra bits.
struct BitReader {
    const uint8_t* start;
    const uint8_t* next;  // the first byte not yet in `bits`
    uint64_t bits = 0;    // MSB-aligned
    unsigned count = 0;   // valid bits in `bits`

    BitReader(const uint8_t* data, size_t consumedBits) : start(data), next(data + consumedBits / 8) {
        refill();
        skip(unsigned(consumedBits % 8));
    }
    void refill() {
        bits |= load64be(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    uint32_t peek(unsigned n) const { return uint32_t(bits >> (64 - n)); }
    void skip(unsigned n) {
        bits <<= n;
        count -= n;
    }
    uint32_t get(unsigned n) {
        if (n == 0) return 0;
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    size_t consumed() const { return size_t(next - start) * 8 - count; }
};

// Canonical Huffman decoder: one lookup in a direct table for codes of up to
// QuickBits, a per-length limit search for the rest.
template <int QuickBits>
struct HuffTable {
    static constexpr int kQuickBits = QuickBits;
    // length | symbol << 6, 0 = longer code. The length sits in the bits a
    // 64-bit shift count uses, so the shift needs no extraction first.
    uint16_t quick[1 << kQuickBits];
    uint32_t limit[16];  // end of each length's codes, left-aligned to 16 bits
    uint32_t first[16];
    uint16_t offset[16];
    uint16_t syms[kMainSize];

    // False for an over-subscribed length set, which valid data never has.
    bool build(const uint8_t* lens, int n) {
        // Four histograms, so runs of equal lengths do not wait on one
        // counter's previous increment.
        unsigned part[4][16] = {};
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            ++part[0][lens[i]];
            ++part[1][lens[i + 1]];
            ++part[2][lens[i + 2]];
            ++part[3][lens[i + 3]];
        }
        for (; i < n; ++i) ++part[0][lens[i]];
        unsigned count[16];
        for (int len = 0; len < 16; ++len)
            count[len] = part[0][len] + part[1][len] + part[2][len] + part[3][len];
        count[0] = 0;
        uint32_t code = 0;
        uint16_t off = 0;
        for (int len = 1; len <= 15; ++len) {
            code = (code + count[len - 1]) << 1;
            first[len] = code;
            if (code + count[len] > (1u << len)) return false;
            limit[len] = (code + count[len]) << (16 - len);
            offset[len] = off;
            off = uint16_t(off + count[len]);
        }
        uint16_t next[16];
        std::memcpy(next, offset, sizeof next);
        for (i = 0; i < n; ++i)
            if (lens[i]) syms[next[lens[i]]++] = uint16_t(i);
        // Canonical codes grow with their length, so the short codes fill a
        // prefix of the direct table; only the rest needs clearing.
        uint16_t* dst = quick;
        for (int len = 1; len <= kQuickBits; ++len) {
            const unsigned span = 1u << (kQuickBits - len);
            for (unsigned k = 0; k < count[len]; ++k) {
                const uint16_t entry = uint16_t(len | syms[offset[len] + k] << 6);
                if (span >= 4) {
                    // Eight bytes at a time; spans are powers of two.
                    const uint64_t four = entry * 0x0001000100010001ull;
                    for (unsigned j = 0; j < span; j += 4) std::memcpy(dst + j, &four, 8);
                } else {
                    for (unsigned j = 0; j < span; ++j) dst[j] = entry;
                }
                dst += span;
            }
        }
        std::fill(dst, quick + (1 << kQuickBits), uint16_t(0));
        return true;
    }

    // Needs 15 bits in the reader. -1 for a bit pattern no code uses.
    int decode(BitReader& br) const {
        const unsigned e = quick[br.peek(kQuickBits)];
        if (e) {
            br.bits <<= e & 63;
            br.count -= e & 63;
            return int(e >> 6);
        }
        return decodeLong(br);
    }

    int decodeLong(BitReader& br) const {
        const uint32_t bits = br.peek(16);
        for (int len = kQuickBits + 1; len <= 15; ++len) {
            if (bits < limit[len]) {
                br.skip(unsigned(len));
                return syms[offset[len] + (bits >> (16 - len)) - first[len]];
            }
        }
        return -1;
    }
};

#if defined(__GNUC__) && !defined(__clang__)
#define NV_NO_SLP __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define NV_NO_SLP
#endif

inline int sx8(unsigned x) { return int(int8_t(uint8_t(x))); }

// A channel's predictor state. The prediction weighs d1 and its differences
// d2..d4 over this byte and the three before, so the weights fold onto d1
// and the three d1 before it, p1..p3:
//   K1*d1 + K2*d2 + K3*d3 + K4*d4 = w0*d1 + w1*p1 + w2*p2 + w3*p3
// with w0 = K1+K2, w1 = K3-K2, w2 = K4-K3, w3 = -K4. The four d1 values are
// kept as one word, d1 + p1 << 16 + p2 << 32 + p3 << 48 (exact, modulo 2^64,
// so each may be negative), and the folded weights likewise in reverse
// order; the words' product then holds the weighted sum at bit 48. The lower
// terms add less than 2^47 either way, so adding 2^47 before the shift keeps
// their carry out of it.
struct AudioChannel {
    int k[6];       // weights K1..K5 at [1..5]
    uint64_t hist;  // d1 of the next byte and the three before, as above
    uint64_t wrev;  // w3 + w2 << 16 + w1 << 32 + w0 << 48
    unsigned count;
    unsigned lastByte;

    void foldWeights() {
        const int w[4] = {k[1] + k[2], k[3] - k[2], k[4] - k[3], -k[4]};
        wrev = 0;
        for (int i = 0; i < 4; ++i) wrev += uint64_t(int64_t(w[3 - i])) << (16 * i);
    }
    int nextD1() const { return int16_t(uint16_t(hist)); }
    // The weighted sum of the four d1 values, modulo 2^16.
    int weighedHistory() const { return int((hist * wrev + (uint64_t(1) << 47)) >> 48); }
};

// One channel's bytes since its last weight update, each a signed byte: the
// symbol (the byte's error is eight times it), the other channel's delta and
// d1. d1[3 + i] is byte i's; d1[0..2] the three bytes before. Error sums are
// taken over the 32 bytes at once in vector lanes; every value and every sum
// of 32 fits in 16 bits.
struct AudioErrors {
    int8_t s[32];
    int8_t cd[32];
    int8_t d1[3 + 32];
};

// The values of an update's last byte, which are also in its AudioErrors.
struct LastByte {
    int s, d1, cd;
};

// The index of the smallest of eleven sums, the first of equals.
template <typename T>
inline int firstSmallest(const T* dif) {
    unsigned best = dif[0];
    int m = 0;
    for (int i = 1; i < 11; ++i) {
        const bool less = dif[i] < best;
        best = less ? dif[i] : best;
        m = less ? i : m;
    }
    return m;
}

// The index of the smallest error sum over 32 bytes, the first of equals.
// The sums are, in order: e, e-d1, e+d1, e-d2, ..., e+d4, e-cd, e+cd.
// Out of line: it runs once every 32 bytes.
#if defined(__SSE2__) && !defined(NV_RAR_NO_SIMD)
// Each sum of 32 absolute values is below 2^16 (|e| <= 1024, |x| <= 255), so
// partial sums in unsigned 16-bit lanes never wrap. Eight vectors of partial
// sums become one vector of their eight totals by a transposing add tree.
inline __m128i totals8(const __m128i* v) {
    __m128i t[4], u[2];
    for (int i = 0; i < 4; ++i)
        t[i] = _mm_add_epi16(_mm_unpacklo_epi16(v[2 * i], v[2 * i + 1]),
                             _mm_unpackhi_epi16(v[2 * i], v[2 * i + 1]));
    for (int i = 0; i < 2; ++i)
        u[i] = _mm_add_epi16(_mm_unpacklo_epi32(t[2 * i], t[2 * i + 1]),
                             _mm_unpackhi_epi32(t[2 * i], t[2 * i + 1]));
    return _mm_add_epi16(_mm_unpacklo_epi64(u[0], u[1]), _mm_unpackhi_epi64(u[0], u[1]));
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(NV_RAR_NO_AVX2)
#define NV_AUDIO_AVX2 1
// Sixteen signed bytes as 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i wide16(const int8_t* p) {
    return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m128i fold16(__m256i x) {
    return _mm_add_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
}

// Bytes 16..31 of a history as 16-bit lanes, the last from a register.
__attribute__((target("avx2"))) inline __m256i upperWide16(const int8_t* p, int last) {
    const __m128i x = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15)), 1);
    return _mm256_cvtepi8_epi16(_mm_insert_epi8(x, last, 15));
}

// The same sums 16 lanes at a time, and the smallest found by phminposuw.
// The last byte's values come in registers: a load overlapping a store
// still in flight waits for it to reach the cache, and that byte's stores
// were the last made.
__attribute__((target("avx2"), noinline)) int smallestErrorAvx2(const AudioErrors& q,
                                                                const LastByte& b) {
    __m256i e[2], d[2][4], c[2];
    e[0] = _mm256_slli_epi16(wide16(q.s), 3);
    e[1] = _mm256_slli_epi16(upperWide16(q.s, b.s), 3);
    for (int i = 0; i < 4; ++i) d[0][i] = wide16(q.d1 + 3 - i);
    d[1][0] = upperWide16(q.d1 + 3, b.d1);
    for (int i = 1; i < 4; ++i) d[1][i] = wide16(q.d1 + 19 - i);
    c[0] = wide16(q.cd);
    c[1] = upperWide16(q.cd, b.cd);
    __m128i acc[16];
    acc[0] = fold16(_mm256_add_epi16(_mm256_abs_epi16(e[0]), _mm256_abs_epi16(e[1])));
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        __m256i x[2];
        for (int h = 0; h < 2; ++h) {
            if (j == 0) x[h] = d[h][0];
            else if (j < 4) x[h] = _mm256_sub_epi16(d[h][j - 1], d[h][j]);
            else x[h] = c[h];
        }
        acc[2 * j + 1] = fold16(_mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(e[0], x[0])),
                                                 _mm256_abs_epi16(_mm256_sub_epi16(e[1], x[1]))));
        acc[2 * j + 2] = fold16(_mm256_add_epi16(_mm256_abs_epi16(_mm256_add_epi16(e[0], x[0])),
                                                 _mm256_abs_epi16(_mm256_add_epi16(e[1], x[1]))));
    }
    for (int i = 11; i < 16; ++i) acc[i] = _mm_setzero_si128();
    const __m128i lo = _mm_minpos_epu16(totals8(acc));
    // Lanes past the eleventh never win.
    const __m128i pad = _mm_setr_epi16(0, 0, 0, -1, -1, -1, -1, -1);
    const __m128i hi = _mm_minpos_epu16(_mm_or_si128(totals8(acc + 8), pad));
    const unsigned rl = unsigned(_mm_cvtsi128_si32(lo)), rh = unsigned(_mm_cvtsi128_si32(hi));
    return (rh & 0xFFFF) < (rl & 0xFFFF) ? 8 + int(rh >> 16 & 7) : int(rl >> 16 & 7);
}
#endif

__attribute__((noinline)) int smallestErrorSse2(const AudioErrors& q) {
    const __m128i zero = _mm_setzero_si128();
    auto absw = [zero](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
    // Eight signed bytes as 16-bit lanes.
    auto load = [](const int8_t* p) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8);
    };
    __m128i e[4];
    for (int i = 0; i < 4; ++i) e[i] = _mm_slli_epi16(load(q.s + 8 * i), 3);
    __m128i acc[16];
    acc[0] = _mm_add_epi16(_mm_add_epi16(absw(e[0]), absw(e[1])), _mm_add_epi16(absw(e[2]), absw(e[3])));
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        __m128i minus = zero, plus = zero;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const int8_t* d = q.d1 + 8 * i;
            __m128i x;
            if (j == 0) x = load(d + 3);
            else if (j < 4) x = _mm_sub_epi16(load(d + 4 - j), load(d + 3 - j));
            else x = load(q.cd + 8 * i);
            minus = _mm_add_epi16(minus, absw(_mm_sub_epi16(e[i], x)));
            plus = _mm_add_epi16(plus, absw(_mm_add_epi16(e[i], x)));
        }
        acc[2 * j + 1] = minus;
        acc[2 * j + 2] = plus;
    }
    for (int i = 11; i < 16; ++i) acc[i] = zero;
    uint16_t dif[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dif), totals8(acc));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dif + 8), totals8(acc + 8));
    return firstSmallest(dif);
}

inline int smallestError(const AudioErrors& q, const LastByte& last) {
#if defined(NV_AUDIO_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return smallestErrorAvx2(q, last);
#endif
    (void)last;
    return smallestErrorSse2(q);
}
#else
inline unsigned absDiff(int x) {
    const int m = x >> 31;
    return unsigned((x ^ m) - m);
}

__attribute__((noinline)) int smallestError(const AudioErrors& q, const LastByte&) {
    unsigned dif[11] = {};
    for (int i = 0; i < 32; ++i) {
        const int e = q.s[i] * 8;
        dif[0] += absDiff(e);
        const int d = q.d1[3 + i], d1 = q.d1[2 + i], d2 = q.d1[1 + i], d3 = q.d1[i];
        const int x[5] = {d, d - d1, d1 - d2, d2 - d3, q.cd[i]};
        for (int j = 0; j < 5; ++j) {
            dif[2 * j + 1] += absDiff(e - x[j]);
            dif[2 * j + 2] += absDiff(e + x[j]);
        }
    }
    return firstSmallest(dif);
}
#endif

// Moves the weight the smallest error sum points at.
inline void adaptWeights(AudioChannel& v, const AudioErrors& q, const LastByte& last) {
    const int m = smallestError(q, last);
    if (m & 1) {
        int& w = v.k[(m + 1) / 2];
        w -= w >= -16;
    } else if (m) {
        int& w = v.k[m / 2];
        w += w < 16;
    }
    v.foldWeights();
}

// One byte from its symbol, kept in history slot `at`; the caller keeps the
// channel's count.
__attribute__((always_inline)) inline uint8_t predictByte(AudioChannel& v, AudioErrors& q, size_t at,
                                                          int& chDelta, unsigned s) {
    const int d1 = v.nextD1();
    const int cd = chDelta;
    // Only bits 3..10 of the prediction count, so the history's sum modulo
    // 2^16 will do.
    int p = 8 * int(v.lastByte) + v.weighedHistory() + v.k[5] * cd;
    p = (p >> 3) & 0xFF;
    const unsigned b = unsigned(p - int(s)) & 0xFF;
    q.s[at] = int8_t(s);
    q.d1[3 + at] = int8_t(d1);
    q.cd[at] = int8_t(cd);
    const int delta = sx8(b - v.lastByte);
    v.hist = (v.hist << 16) + uint64_t(int64_t(delta));
    chDelta = delta;
    v.lastByte = b;
    return uint8_t(b);
}

// One byte with its count, and the weight update after every 32nd.
__attribute__((always_inline)) inline uint8_t audioByte(AudioChannel& v, AudioErrors& q, int& chDelta,
                                                        unsigned s) {
    const size_t at = v.count & 31;
    ++v.count;
    const int d1 = v.nextD1();
    const int cd = chDelta;
    const uint8_t b = predictByte(v, q, at, chDelta, s);
    if ((v.count & 31) == 0) {
        adaptWeights(v, q, LastByte{int8_t(s), int8_t(d1), int8_t(cd)});
        std::memcpy(q.d1, q.d1 + 32, 3 * sizeof q.d1[0]);
    }
    return b;
}

// Copies a match within the ring. A distance beyond what the stream has
// produced comes from damaged data: it writes zeros so the CRC reports it.
inline uint32_t copyMatch(uint8_t* win, uint32_t wp, uint32_t len, uint32_t dist, uint64_t available) {
    if (dist > available) {
        for (uint32_t i = 0; i < len; ++i) win[(wp + i) & kRingMask] = 0;
        return (wp + len) & kRingMask;
    }
    const uint32_t src = (wp - dist) & kRingMask;
    if (src + len + kCopySlack <= kRingSize && wp + len + kCopySlack <= kRingSize) {
        uint8_t* d = win + wp;
        const uint8_t* s = win + src;
        if (dist >= 16) {
            // Each 16-byte step reads only bytes already final.
            for (uint32_t i = 0; i < len; i += 16) std::memcpy(d + i, s + i, 16);
        } else if (dist == 1) {
            std::memset(d, s[0], len);
        } else {
            // Repeat the pattern from a whole number of periods back, 8 bytes
            // at a time once the first period of 8 or more is written.
            const uint32_t period = dist >= 8 ? dist : (8 + dist - 1) / dist * dist;
            uint32_t i = 0;
            for (; i < period && i < len; ++i) d[i] = s[i];
            for (; i < len; i += 8) std::memcpy(d + i, d + i - period, 8);
        }
    } else {
        for (uint32_t i = 0; i < len; ++i) win[(wp + i) & kRingMask] = win[(src + i) & kRingMask];
    }
    return (wp + len) & kRingMask;
}

void flush(const uint8_t* win, uint32_t from, uint64_t count, uint8_t* out) {
    if (!out || count == 0) return;
    const uint32_t head = uint32_t(std::min<uint64_t>(count, kRingSize - from));
    std::memcpy(out, win + from, head);
    std::memcpy(out + head, win, size_t(count - head));
}

}  // namespace

struct Rar20Decoder::State {
    std::unique_ptr<uint8_t[]> window{new uint8_t[kRingSize]};
    uint32_t wp = 0;
    uint64_t streamBytes = 0;  // written into the window since the stream began
    uint32_t dc[4];
    unsigned dcp = 0;
    uint32_t lastDist = kNoDistance, lastLen = 0;
    uint8_t prev[kMaxTableTotal];
    // Distance and length symbols are few, so a small direct table holds
    // nearly all their codes and is quick to build for every new table set.
    // Audio deltas spread over longer codes, but a new table set builds one
    // table per channel: a larger direct table costs more to build than the
    // long codes it would save.
    HuffTable<10> mt;
    HuffTable<8> dt, lt;
    HuffTable<10> at[4];
    bool tablesRead = false, broken = false, audio = false;
    unsigned channels = 1, curCh = 0;
    int chDelta = 0;
    AudioChannel ach[4];
    AudioErrors aerr[4];

    State() { reset(); }

    void reset() {
        wp = 0;
        streamBytes = 0;
        std::fill(std::begin(dc), std::end(dc), kNoDistance);
        dcp = 0;
        lastDist = kNoDistance;
        lastLen = 0;
        std::memset(prev, 0, sizeof prev);
        tablesRead = broken = audio = false;
        channels = 1;
        curCh = 0;
        chDelta = 0;
        for (AudioChannel& c : ach) c = AudioChannel{};
        for (AudioErrors& q : aerr) q = AudioErrors{};
    }

    // Works on a copy of the reader kept in registers.
    bool readTables(BitReader& io, size_t limitBits) {
        BitReader br = io;
        const bool ok = readTablesWith(br, limitBits);
        io = br;
        return ok;
    }

    __attribute__((always_inline)) bool readTablesWith(BitReader& br, size_t limitBits) {
        br.refill();
        const bool newAudio = br.get(1) != 0;
        const bool keep = br.get(1) != 0;
        int n = kLzTableTotal;
        if (newAudio) {
            channels = br.get(2) + 1;
            if (curCh >= channels) curCh = 0;
            n = kAudioSize * int(channels);
        }
        audio = newAudio;
        if (!keep) std::memset(prev, 0, sizeof prev);

        uint8_t bl[kBitLengthCodes];
        for (int i = 0; i < kBitLengthCodes; ++i) {
            br.refill();
            bl[i] = uint8_t(br.get(4));
        }
        HuffTable<7> blt;
        if (!blt.build(bl, kBitLengthCodes)) return false;

        uint8_t lens[kMaxTableTotal];
        for (int i = 0; i < n;) {
            if (br.consumed() > limitBits) return false;
            br.refill();
            const int s = blt.decode(br);
            if (s < 0) return false;
            if (s < kRepeatPrevious) {
                lens[i] = uint8_t((s + prev[i]) & 15);
                ++i;
            } else {
                // A run stops at the table's end.
                uint8_t v = 0;
                unsigned c;
                if (s == kRepeatPrevious) {
                    if (i == 0) return false;
                    v = lens[i - 1];
                    c = br.get(2) + 3;
                } else {
                    c = s == kShortZeroRun ? br.get(3) + 3 : br.get(7) + 11;
                }
                const int k = std::min(int(c), n - i);
                std::memset(lens + i, v, size_t(k));
                i += k;
            }
        }
        if (br.consumed() > limitBits) return false;
        std::memcpy(prev, lens, size_t(n));
        if (audio) {
            for (unsigned c = 0; c < channels; ++c)
                if (!at[c].build(lens + kAudioSize * c, kAudioSize)) return false;
        } else if (!mt.build(lens, kMainSize) || !dt.build(lens + kMainSize, kDistSize) ||
                   !lt.build(lens + kMainSize + kDistSize, kLenSize)) {
            return false;
        }
        tablesRead = true;
        return true;
    }

    // Decodes until `end` bytes of the file exist or the input runs out;
    // false on damage.
    // A match may run past `end`, never past `fileEnd`.
    bool decodeLz(BitReader& br, const uint8_t* inputEnd, uint32_t& wpio, uint64_t& produced,
                  uint64_t end, uint64_t fileEnd, size_t limitBits, uint64_t streamBase);
    bool decodeAudio(BitReader& br, const uint8_t* inputEnd, uint32_t& wpio, uint64_t& produced,
                     uint64_t end, size_t limitBits) {
        switch (channels) {
        case 1: return decodeAudioWith<1>(br, inputEnd, wpio, produced, end, limitBits);
        case 2: return decodeAudioWith<2>(br, inputEnd, wpio, produced, end, limitBits);
        case 3: return decodeAudioWith<3>(br, inputEnd, wpio, produced, end, limitBits);
        default: return decodeAudioWith<4>(br, inputEnd, wpio, produced, end, limitBits);
        }
    }
    // One loop per channel count, visiting the channels in turn. Packing
    // the predictor's scalars into vectors only adds work to its chain.
    template <unsigned N>
    NV_NO_SLP bool decodeAudioWith(BitReader& br, const uint8_t* inputEnd, uint32_t& wpio,
                                   uint64_t& produced, uint64_t end, size_t limitBits);
};

bool Rar20Decoder::State::decodeLz(BitReader& reader, const uint8_t* inputEnd, uint32_t& wpio,
                                   uint64_t& produced, uint64_t end, uint64_t fileEnd, size_t limitBits,
                                   uint64_t streamBase) {
    // A local copy stays in registers: byte stores to the window may alias
    // anything reached through a reference.
    BitReader br = reader;
    uint8_t* const win = window.get();
    uint32_t wp = wpio;
    uint64_t done = produced;
    bool ok = true;
    while (done < end) {
        // The reader may only run into the zero padding, never past it.
        if (br.next > inputEnd) {
            ok = false;
            break;
        }
        br.refill();
        int s = mt.decode(br);
        if (s < kRepeatLastMatch) {
            if (s < 0) {
                ok = false;
                break;
            }
            win[wp] = uint8_t(s);
            wp = (wp + 1) & kRingMask;
            if (++done == end) break;
            // A literal leaves at least 41 bits: the next symbol decodes
            // without a refill, and a match refills before its extra bits.
            if (br.count < 16) continue;
            s = mt.decode(br);
            if (s < kRepeatLastMatch) {
                if (s < 0) {
                    ok = false;
                    break;
                }
                win[wp] = uint8_t(s);
                wp = (wp + 1) & kRingMask;
                ++done;
                continue;
            }
            br.refill();
        }
        uint32_t len, dist;
        if (s >= kFirstLongMatch) {
            const int ls = s - kFirstLongMatch;
            len = kSlots.lenBase[ls] + 3 + br.get(kLenBits[ls]);
            const int ds = dt.decode(br);
            if (ds < 0) {
                ok = false;
                break;
            }
            dist = kSlots.distBase[ds] + br.get(kSlots.distBits[ds]) + 1;
            len += (dist >= 0x2000) + (dist >= 0x40000);
        } else if (s == kNewTables) {
            wpio = wp;
            produced = done;
            // Through the caller's reader: taking the local's address
            // would keep it out of registers for the whole loop.
            reader = br;
            const bool read = readTables(reader, limitBits);
            br = reader;
            if (!read) return false;
            if (audio) return true;
            continue;
        } else if (s == kRepeatLastMatch) {
            len = lastLen;
            dist = lastDist;
        } else if (s < kFirstShortMatch) {
            dist = dc[(dcp - unsigned(s - kRepeatLastMatch)) & 3];
            const int ls = lt.decode(br);
            if (ls < 0) {
                ok = false;
                break;
            }
            len = kSlots.lenBase[ls] + 2 + br.get(kLenBits[ls]);
            len += (dist >= 0x101) + (dist >= 0x2000) + (dist >= 0x40000);
        } else {
            const int ss = s - kFirstShortMatch;
            len = 2;
            dist = kShortBase[ss] + br.get(kShortBits[ss]) + 1;
        }
        lastDist = dist;
        lastLen = len;
        dc[dcp] = dist;
        dcp = (dcp + 1) & 3;
        const uint64_t left = fileEnd - done;
        const uint32_t n = left < len ? uint32_t(left) : len;
        wp = copyMatch(win, wp, n, dist, streamBase + done);
        done += n;
    }
    reader = br;
    wpio = wp;
    produced = done;
    return ok;
}

template <unsigned N>
bool Rar20Decoder::State::decodeAudioWith(BitReader& reader, const uint8_t* inputEnd, uint32_t& wpio,
                                          uint64_t& produced, uint64_t end, size_t limitBits) {
    // The reader may only run into the zero padding, never past it.
    if (reader.next > inputEnd) return false;
    // One run of bytes that needs no check on the way: it stops at `end` and
    // at the ring's end, and no symbol in it can take the reader past the
    // padding (each takes at most 15 bits, and the reader is never more than
    // 63 bits ahead of what it has handed out). The caller comes back for
    // the next run.
    const uint64_t inputBits = uint64_t(inputEnd - reader.start) * 8;
    const uint64_t used = reader.consumed() + 63;
    const uint64_t safe = inputBits > used ? (inputBits - used) / 15 + 1 : 1;
    const uint64_t run = std::min({end - produced, uint64_t(kRingSize - wpio), safe});

    // Local copies the compiler can keep out of memory: stores to the window
    // may alias anything reached through `this`.
    AudioChannel local[N];
    for (unsigned i = 0; i < N; ++i) local[i] = ach[i];
    BitReader br = reader;
    uint8_t* const first = window.get() + wpio;
    uint8_t* out = first;
    uint8_t* const runEnd = first + run;
    int delta = chDelta;
    bool ok = true, switchTables = false;
    // One byte for channel `ch`; false where decoding stops, before the byte.
    auto step = [&](unsigned ch) __attribute__((always_inline)) {
        if (out == runEnd) return false;
        // Three audio symbols fit in one refill; refilling only when short
        // keeps the refill off the chain from one symbol to the next.
        if (br.count < 16) br.refill();
        const int s = at[ch].decode(br);
        // -1 for damage, or the switch to new tables.
        if (unsigned(s) >= unsigned(kAudioNewTables)) {
            ok = s >= 0;
            switchTables = ok;
            return false;
        }
        *out++ = audioByte(local[ch], aerr[ch], delta, unsigned(s));
        return true;
    };
    // The rest of the current group, then whole groups, each channel at a
    // fixed index.
    unsigned c = curCh;
    bool running = true;
    if constexpr (N > 1) {
        while (running && c != 0) {
            running = step(c % N);
            if (running) c = c + 1 == N ? 0 : c + 1;
        }
    }
    while (running) {
        // Whole groups in which no channel's weights change: each channel's
        // bytes go to consecutive history slots, and neither counts nor the
        // run's end are looked at byte by byte.
        size_t block = size_t(runEnd - out) / N;
        size_t base[N];
        for (unsigned i = 0; i < N; ++i) {
            base[i] = local[i].count & 31;
            block = std::min(block, size_t(31 - base[i]));
        }
        size_t r = 0;
        unsigned stopAt = N;  // the channel whose symbol stopped decoding
        while (r < block && stopAt == N) {
#pragma GCC unroll 4
            for (unsigned i = 0; i < N; ++i) {
                if (br.count < 16) br.refill();
                const int s = at[i].decode(br);
                if (unsigned(s) >= unsigned(kAudioNewTables)) {
                    ok = s >= 0;
                    switchTables = ok;
                    stopAt = i;
                    break;
                }
                out[i] = predictByte(local[i], aerr[i], base[i] + r, delta, unsigned(s));
            }
            if (stopAt == N) {
                out += N;
                ++r;
            }
        }
        if (stopAt < N) {
            for (unsigned j = 0; j < N; ++j) local[j].count += unsigned(r + (j < stopAt));
            out += stopAt;
            c = stopAt;
            break;
        }
        for (unsigned j = 0; j < N; ++j) local[j].count += unsigned(r);
            // One group byte by byte: weight updates due, or the run's end.
#pragma GCC unroll 4
        for (unsigned i = 0; i < N; ++i) {
            if (!step(i)) {
                running = false;
                c = i;
                break;
            }
        }
    }
    for (unsigned i = 0; i < N; ++i) ach[i] = local[i];
    curCh = c;
    chDelta = delta;
    const uint32_t n = uint32_t(out - first);
    wpio = (wpio + n) & kRingMask;
    produced += n;
    reader = br;
    if (switchTables) ok = readTables(reader, limitBits);  // the caller picks the loop for what follows
    return ok;
}

Rar20Decoder::Rar20Decoder() : s_(std::make_unique<State>()) {}
Rar20Decoder::~Rar20Decoder() = default;

bool Rar20Decoder::decodeFile(const uint8_t* data, size_t size, uint64_t unpSize, bool solid,
                              uint8_t* out) {
    State& st = *s_;
    if (!solid) st.reset();
    if (st.broken) return false;
    st.broken = true;  // cleared again only on success

    BitReader br(data, 0);
    // Peeks may run two bytes past the data; anything further is damage.
    // The reader's position only grows, so checking it where it matters and
    // once at the end catches every overrun.
    const size_t limitBits = (size + 2) * 8;
    const uint8_t* const inputEnd = data + size + 8;
    if (!st.tablesRead && !st.readTables(br, limitBits)) return false;

    uint32_t wp = st.wp;
    uint64_t produced = 0;
    const uint64_t streamBase = st.streamBytes;
    bool ok = true;

    while (ok && produced < unpSize) {
        const uint64_t chunkEnd = std::min(unpSize, produced + kFlushChunk);
        const uint32_t chunkWp = wp;
        const uint64_t chunkStart = produced;
        while (ok && produced < chunkEnd) {
            ok = st.audio
                     ? st.decodeAudio(br, inputEnd, wp, produced, chunkEnd, limitBits)
                     : st.decodeLz(br, inputEnd, wp, produced, chunkEnd, unpSize, limitBits, streamBase);
            ok = ok && br.consumed() <= limitBits;
        }
        flush(st.window.get(), chunkWp, produced - chunkStart, out ? out + chunkStart : nullptr);
    }
    st.wp = wp;
    st.streamBytes = streamBase + produced;
    if (!ok || br.consumed() > limitBits) return false;

    // A table switch meant for the next solid member may follow the last byte.
    if ((br.consumed() >> 3) + 5 <= size) {
        BitReader peek = br;
        peek.refill();
        const int s = st.audio ? st.at[st.curCh].decode(peek) : st.mt.decode(peek);
        if (s == (st.audio ? kAudioNewTables : kNewTables)) {
            br = peek;
            if (!st.readTables(br, limitBits))
                return true;  // this member is complete; the stream stays marked broken
        }
    }
    st.broken = false;
    return true;
}

}  // namespace nv::rar
