#include "archive/Rar20Cipher.h"

#include "archive/Crc32.h"

#include <cstring>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(NV_RAR_NO_AVX2) && !defined(NV_RAR_NO_SIMD)
#define NV_CIPHER_AVX2 1
#include <immintrin.h>
#endif

namespace nv::rar {
namespace {

const uint8_t kInitialSbox[256] = {
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  232, 1,   177, 233,
    14,  88,  219, 25,  223, 195, 244, 90,  87,  239, 153, 137, 255, 199, 147, 70,  92,  66,  246, 13,
    216, 40,  62,  29,  217, 230, 86,  6,   71,  24,  171, 196, 101, 113, 218, 123, 93,  91,  163, 178,
    202, 67,  44,  235, 107, 250, 75,  234, 49,  167, 125, 211, 83,  114, 157, 144, 32,  193, 143, 36,
    158, 124, 247, 187, 89,  214, 141, 47,  121, 228, 61,  130, 213, 194, 174, 251, 97,  110, 54,  229,
    115, 57,  152, 94,  105, 243, 212, 55,  209, 245, 63,  11,  164, 200, 31,  156, 81,  176, 227, 21,
    76,  99,  139, 188, 127, 17,  248, 51,  207, 120, 189, 210, 8,   226, 41,  72,  183, 203, 135, 165,
    166, 60,  98,  7,   122, 38,  155, 170, 69,  172, 252, 238, 39,  134, 59,  128, 236, 27,  240, 80,
    131, 3,   85,  206, 145, 79,  154, 142, 159, 220, 201, 133, 74,  64,  20,  129, 224, 185, 138, 103,
    173, 182, 43,  34,  254, 82,  198, 151, 231, 180, 58,  10,  118, 26,  102, 12,  50,  132, 22,  191,
    136, 111, 162, 179, 45,  4,   148, 108, 161, 56,  78,  126, 242, 222, 15,  175, 146, 23,  33,  241,
    181, 190, 77,  225, 0,   46,  169, 186, 68,  95,  237, 65,  53,  208, 253, 168, 9,   18,  100, 52,
    116, 184, 160, 96,  109, 37,  30,  106, 140, 104, 150, 5,   204, 117, 112, 84,
};

inline uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The key for the block after one with these ciphertext bytes.
inline void advanceKey(const uint32_t* T, const uint8_t* cipher, uint32_t& k0, uint32_t& k1, uint32_t& k2,
                       uint32_t& k3) {
    for (int g = 0; g < 16; g += 4) {
        k0 ^= T[cipher[g]];
        k1 ^= T[cipher[g + 1]];
        k2 ^= T[cipher[g + 2]];
        k3 ^= T[cipher[g + 3]];
    }
}

constexpr size_t kMaxPassword = 127;

#if defined(NV_CIPHER_AVX2)
// Fewer blocks than this left over go the scalar way, which is quicker for
// them than a mostly empty vector group.
constexpr size_t kMinWideBlocks = 3;

// a ^= S(x) and b ^= S(y), the S-box on each byte. pshufb looks up 16
// entries and gives zero where an index has its top bit set. With the low
// seven bits of x as u, u - 16i has it clear exactly when i is at most u's
// high nibble, so XORing the lookups of the difference rows 0..7 leaves the
// entry of row u >> 4; rows 8..15 do the same for the top half of the S-box
// on the same indices, and bit 7 of x picks between the two. Both inputs
// share each row's load.
__attribute__((target("avx2"))) inline void substitute2(const uint8_t (*rows)[32], __m256i x, __m256i y,
                                                        __m256i& a, __m256i& b) {
#define NV_ROW(i) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i]))
    const __m256i step = _mm256_set1_epi8(0x10), low = _mm256_set1_epi8(0x7F);
    __m256i ux = _mm256_and_si256(x, low), uy = _mm256_and_si256(y, low);
    __m256i row = NV_ROW(0);
    __m256i lox = _mm256_shuffle_epi8(row, ux), loy = _mm256_shuffle_epi8(row, uy);
    row = NV_ROW(8);
    __m256i hix = _mm256_shuffle_epi8(row, ux), hiy = _mm256_shuffle_epi8(row, uy);
#pragma GCC unroll 7
    for (int i = 1; i < 8; ++i) {
        ux = _mm256_sub_epi8(ux, step);
        uy = _mm256_sub_epi8(uy, step);
        // Pins the indices and the running XORs in registers here: left
        // alone, the compiler computes u - 16i with a constant each and all
        // lookups before any XOR, and spills both.
        __asm__("" : "+x"(ux), "+x"(uy), "+x"(lox), "+x"(loy), "+x"(hix), "+x"(hiy));
        row = NV_ROW(i);
        lox = _mm256_xor_si256(lox, _mm256_shuffle_epi8(row, ux));
        loy = _mm256_xor_si256(loy, _mm256_shuffle_epi8(row, uy));
        row = NV_ROW(8 + i);
        hix = _mm256_xor_si256(hix, _mm256_shuffle_epi8(row, ux));
        hiy = _mm256_xor_si256(hiy, _mm256_shuffle_epi8(row, uy));
    }
#undef NV_ROW
    a = _mm256_xor_si256(a, _mm256_blendv_epi8(lox, hix, x));
    b = _mm256_xor_si256(b, _mm256_blendv_epi8(loy, hiy, y));
}

__attribute__((target("avx2"))) inline __m256i rotl8x32(__m256i x, int r) {
    return _mm256_or_si256(_mm256_slli_epi32(x, r), _mm256_srli_epi32(x, 32 - r));
}

// Four registers of two blocks each to the words of eight blocks, word w
// of every block in r[w], lanes in block order 0 2 4 6 1 3 5 7; the same
// shuffles take the words back to blocks.
__attribute__((target("avx2"))) inline void transpose4(__m256i* r) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm256_unpacklo_epi64(t0, t2);
    r[1] = _mm256_unpackhi_epi64(t0, t2);
    r[2] = _mm256_unpacklo_epi64(t1, t3);
    r[3] = _mm256_unpackhi_epi64(t1, t3);
}

// Decrypts blocks eight at a time, a group of fewer at the end if at least
// kMinWideBlocks are left; returns the bytes done and leaves the key for
// the next block in `key`.
__attribute__((target("avx2"), noinline)) size_t decryptWideAvx2(const uint8_t (*rows)[32],
                                                                 const uint32_t* T, uint32_t* key,
                                                                 uint8_t* data, size_t size) {
    uint32_t k0 = key[0], k1 = key[1], k2 = key[2], k3 = key[3];
    size_t off = 0;
    while ((size - off) / 16 >= kMinWideBlocks) {
        const size_t count = (size - off) / 16 < 8 ? (size - off) / 16 : 8;
        uint8_t* group = data + off;
        alignas(32) uint8_t pad[128];
        uint8_t* in = group;
        if (count < 8) {
            std::memset(pad, 0, sizeof pad);
            std::memcpy(pad, group, 16 * count);
            in = pad;
        }
        // Each block's key, in the layout of the blocks themselves.
        __m128i blockKey[8];
        for (size_t l = 0; l < 8; ++l) {
            blockKey[l] = _mm_setr_epi32(int(k0), int(k1), int(k2), int(k3));
            if (l >= count) continue;
            const uint8_t* block = in + 16 * l;
            advanceKey(T, block, k0, k1, k2, k3);
        }
        __m256i bk[4], K[4], w[4];
        for (int i = 0; i < 4; ++i) {
            bk[i] = K[i] = _mm256_set_m128i(blockKey[2 * i + 1], blockKey[2 * i]);
            w[i] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * i)),
                                    bk[i]);
        }
        transpose4(K);
        transpose4(w);
        __m256i A = w[0], B = w[1], C = w[2], D = w[3];
        // Rounds 31 down to 0 take the key words 3, 2, 1, 0 in turn; four
        // rounds a pass, so the words keep their registers.
#pragma GCC unroll 1
        for (int step = 0; step < 32; step += 4) {
#pragma GCC unroll 2
            for (int half = 0; half < 2; ++half) {
                const __m256i ka = K[3 - 2 * half], kb = K[2 - 2 * half];
                substitute2(rows, _mm256_xor_si256(_mm256_add_epi32(C, rotl8x32(D, 11)), ka),
                            _mm256_add_epi32(_mm256_xor_si256(D, rotl8x32(C, 17)), ka), A, B);
                substitute2(rows, _mm256_xor_si256(_mm256_add_epi32(A, rotl8x32(B, 11)), kb),
                            _mm256_add_epi32(_mm256_xor_si256(B, rotl8x32(A, 17)), kb), C, D);
            }
        }
        w[0] = C;
        w[1] = D;
        w[2] = A;
        w[3] = B;
        transpose4(w);
        for (int i = 0; i < 4; ++i)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(in + 32 * i), _mm256_xor_si256(w[i], bk[i]));
        if (in != group) std::memcpy(group, pad, 16 * count);
        off += 16 * count;
    }
    key[0] = k0;
    key[1] = k1;
    key[2] = k2;
    key[3] = k3;
    return off;
}

// GCC 12's AVX-512 headers trip its own uninitialized check (_mm512_undefined).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define NV_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// a ^= S(x): two 128-byte table lookups (the low and the high half of the
// S-box) on the low seven bits, bit 7 picking between them.
NV_AVX512_TARGET inline __m512i substitute64(const __m512i* box, __m512i x, __m512i a) {
    const __m512i lo = _mm512_permutex2var_epi8(box[0], x, box[1]);
    const __m512i hi = _mm512_permutex2var_epi8(box[2], x, box[3]);
    return _mm512_xor_si512(a, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi));
}

// Four registers of four blocks each to the words of sixteen blocks: word w
// of every block in r[w]. The same shuffles take the words back to blocks.
NV_AVX512_TARGET inline void transpose16(__m512i* r) {
    const __m512i t0 = _mm512_unpacklo_epi32(r[0], r[1]), t1 = _mm512_unpackhi_epi32(r[0], r[1]);
    const __m512i t2 = _mm512_unpacklo_epi32(r[2], r[3]), t3 = _mm512_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm512_unpacklo_epi64(t0, t2);
    r[1] = _mm512_unpackhi_epi64(t0, t2);
    r[2] = _mm512_unpacklo_epi64(t1, t3);
    r[3] = _mm512_unpackhi_epi64(t1, t3);
}

// Decrypts G groups of sixteen blocks side by side (their rounds interleave,
// so one group's lookups wait while the other's run), the S-box in four
// registers; the key moves on past them.
template <int G>
NV_AVX512_TARGET inline void decryptGroups512(const __m512i* box, const uint32_t* T, uint32_t& k0,
                                              uint32_t& k1, uint32_t& k2, uint32_t& k3, uint8_t* data) {
    // Each block's key, in the layout of the blocks themselves.
    alignas(64) uint32_t blockKey[G * 16][4];
    for (int l = 0; l < G * 16; ++l) {
        blockKey[l][0] = k0;
        blockKey[l][1] = k1;
        blockKey[l][2] = k2;
        blockKey[l][3] = k3;
        advanceKey(T, data + 16 * l, k0, k1, k2, k3);
    }
    __m512i K[G][4], A[G], B[G], C[G], D[G];
    for (int g = 0; g < G; ++g) {
        __m512i w[4];
        for (int i = 0; i < 4; ++i) {
            K[g][i] = _mm512_load_si512(blockKey[16 * g + 4 * i]);
            w[i] = _mm512_xor_si512(_mm512_loadu_si512(data + 256 * g + 64 * i), K[g][i]);
        }
        transpose16(K[g]);
        transpose16(w);
        A[g] = w[0];
        B[g] = w[1];
        C[g] = w[2];
        D[g] = w[3];
    }
    // Rounds 31 down to 0 take the key words 3, 2, 1, 0 in turn.
#pragma GCC unroll 1
    for (int step = 0; step < 32; step += 4) {
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            for (int g = 0; g < G; ++g) {
                const __m512i ka = K[g][3 - 2 * half];
                A[g] = substitute64(box, _mm512_xor_si512(_mm512_add_epi32(C[g], _mm512_rol_epi32(D[g], 11)), ka), A[g]);
                B[g] = substitute64(box, _mm512_add_epi32(_mm512_xor_si512(D[g], _mm512_rol_epi32(C[g], 17)), ka), B[g]);
            }
            for (int g = 0; g < G; ++g) {
                const __m512i kb = K[g][2 - 2 * half];
                C[g] = substitute64(box, _mm512_xor_si512(_mm512_add_epi32(A[g], _mm512_rol_epi32(B[g], 11)), kb), C[g]);
                D[g] = substitute64(box, _mm512_add_epi32(_mm512_xor_si512(B[g], _mm512_rol_epi32(A[g], 17)), kb), D[g]);
            }
        }
    }
    for (int g = 0; g < G; ++g) {
        __m512i w[4] = {C[g], D[g], A[g], B[g]};
        transpose16(w);
        for (int i = 0; i < 4; ++i)
            _mm512_storeu_si512(data + 256 * g + 64 * i,
                                _mm512_xor_si512(w[i], _mm512_load_si512(blockKey[16 * g + 4 * i])));
    }
}

// Decrypts whole groups of sixteen blocks, two at a time while there are;
// returns the bytes done and leaves the key for the next block in `key`.
NV_AVX512_TARGET __attribute__((noinline)) size_t decryptWideAvx512(const uint8_t* sbox, const uint32_t* T,
                                                                    uint32_t* key, uint8_t* data,
                                                                    size_t size) {
    __m512i box[4];
    for (int i = 0; i < 4; ++i) box[i] = _mm512_loadu_si512(sbox + 64 * i);
    uint32_t k0 = key[0], k1 = key[1], k2 = key[2], k3 = key[3];
    size_t off = 0;
    for (; size - off >= 512; off += 512) decryptGroups512<2>(box, T, k0, k1, k2, k3, data + off);
    if (size - off >= 256) {
        decryptGroups512<1>(box, T, k0, k1, k2, k3, data + off);
        off += 256;
    }
    key[0] = k0;
    key[1] = k1;
    key[2] = k2;
    key[3] = k3;
    return off;
}
#pragma GCC diagnostic pop
#endif

}  // namespace

Rar20Cipher::Rar20Cipher(std::string_view password) {
    key_[0] = 0xD3A3B879u;
    key_[1] = 0x3F6D12F7u;
    key_[2] = 0x7515A235u;
    key_[3] = 0xA4E7F123u;
    std::memcpy(sbox_, kInitialSbox, sizeof sbox_);

    const size_t n = password.size() < kMaxPassword ? password.size() : kMaxPassword;
    // One zero byte past the end: odd-length passwords read it as P[n].
    uint8_t pw[kMaxPassword + 1] = {};
    std::memcpy(pw, password.data(), n);

    const uint32_t* T = crc32Table();
    for (unsigned j = 0; j < 256; ++j) {
        for (size_t i = 0; i < n; i += 2) {
            unsigned a = T[(pw[i] - j) & 0xFF] & 0xFF;
            const unsigned b = T[(pw[i + 1] + j) & 0xFF] & 0xFF;
            for (unsigned k = 1; a != b; ++k) {
                std::swap(sbox_[a], sbox_[(a + i + k) & 0xFF]);
                a = (a + 1) & 0xFF;
            }
        }
    }

    for (unsigned b = 0; b < 256; ++b)
        for (unsigned pos = 0; pos < 4; ++pos) spread_[pos][b] = uint32_t(sbox_[b]) << (8 * pos);
    for (unsigned r = 0; r < 16; ++r)
        for (unsigned b = 0; b < 32; ++b) {
            const unsigned lo = b & 15;
            rows_[r][b] = sbox_[16 * r + lo] ^ (r % 8 ? sbox_[16 * (r - 1) + lo] : 0);
        }

    // The password itself, zero padded to whole blocks, is run through the
    // cipher once to mix the key words.
    uint8_t block[16];
    for (size_t off = 0; off < n; off += 16) {
        std::memset(block, 0, sizeof block);
        std::memcpy(block, pw + off, n - off < 16 ? n - off : 16);
        cryptBlock(block, false);
    }
}

void Rar20Cipher::cryptBlock(uint8_t* block, bool decrypting) {
    if (decrypting) cryptBlocks<true>(block, 16);
    else cryptBlocks<false>(block, 16);
}

template <bool Decrypting>
void Rar20Cipher::cryptBlocks(uint8_t* data, size_t size) {
    // The key words stay in locals for the whole run of blocks: the stores
    // to the data are byte stores the compiler must otherwise assume alias
    // the key words.
    uint32_t k0 = key_[0], k1 = key_[1], k2 = key_[2], k3 = key_[3];
    const uint32_t* T = crc32Table();
    const uint32_t(*P)[256] = spread_;
    auto sub = [P](uint32_t t) {
        return P[0][t & 0xFF] | P[1][(t >> 8) & 0xFF] | P[2][(t >> 16) & 0xFF] | P[3][t >> 24];
    };
    for (size_t off = 0; off + 16 <= size; off += 16) {
        uint8_t* block = data + off;
        uint8_t input[16];
        std::memcpy(input, block, 16);
        const uint32_t order[4] = {k0, k1, k2, k3};
        uint32_t A = load32(block) ^ k0;
        uint32_t B = load32(block + 4) ^ k1;
        uint32_t C = load32(block + 8) ^ k2;
        uint32_t D = load32(block + 12) ^ k3;
#pragma GCC unroll 32
        for (int step = 0; step < 32; ++step) {
            const uint32_t k = order[(Decrypting ? 31 - step : step) & 3];
            const uint32_t a2 = A ^ sub((C + rotl(D, 11)) ^ k);
            const uint32_t b2 = B ^ sub((D ^ rotl(C, 17)) + k);
            A = C;
            B = D;
            C = a2;
            D = b2;
        }
        store32(block, C ^ k0);
        store32(block + 4, D ^ k1);
        store32(block + 8, A ^ k2);
        store32(block + 12, B ^ k3);
        // The key always follows the ciphertext, whichever way we went.
        const uint8_t* cipher = Decrypting ? input : block;
        advanceKey(T, cipher, k0, k1, k2, k3);
    }
    key_[0] = k0;
    key_[1] = k1;
    key_[2] = k2;
    key_[3] = k3;
}

size_t Rar20Cipher::decryptGroups(uint8_t* data, size_t size) {
    // Decrypting, the key for the next block follows from this block's
    // ciphertext, known up front: a group of blocks gets its keys first and
    // then runs its rounds side by side instead of one long serial chain.
    constexpr int kLanes = 2;  // more lanes run out of registers
    constexpr size_t kGroup = 16 * kLanes;
    const uint32_t* T = crc32Table();
    const uint32_t(*P)[256] = spread_;
    auto sub = [P](uint32_t t) {
        return P[0][t & 0xFF] | P[1][(t >> 8) & 0xFF] | P[2][(t >> 16) & 0xFF] | P[3][t >> 24];
    };
    struct Lane {
        uint32_t key[4];
        uint32_t A, B, C, D;
    };
    uint32_t k0 = key_[0], k1 = key_[1], k2 = key_[2], k3 = key_[3];
    size_t off = 0;
    for (; off + kGroup <= size; off += kGroup) {
        uint8_t* group = data + off;
        Lane lane[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            const uint8_t* block = group + 16 * l;
            Lane& x = lane[l];
            x.key[0] = k0;
            x.key[1] = k1;
            x.key[2] = k2;
            x.key[3] = k3;
            x.A = load32(block) ^ k0;
            x.B = load32(block + 4) ^ k1;
            x.C = load32(block + 8) ^ k2;
            x.D = load32(block + 12) ^ k3;
            advanceKey(T, block, k0, k1, k2, k3);
        }
        // Two rounds per step, so the words only change names.
#pragma GCC unroll 16
        for (int step = 0; step < 32; step += 2) {
#pragma GCC unroll 4
            for (int l = 0; l < kLanes; ++l) {
                Lane& x = lane[l];
                const uint32_t ka = x.key[(31 - step) & 3], kb = x.key[(30 - step) & 3];
                x.A ^= sub((x.C + rotl(x.D, 11)) ^ ka);
                x.B ^= sub((x.D ^ rotl(x.C, 17)) + ka);
                x.C ^= sub((x.A + rotl(x.B, 11)) ^ kb);
                x.D ^= sub((x.B ^ rotl(x.A, 17)) + kb);
            }
        }
        for (int l = 0; l < kLanes; ++l) {
            uint8_t* block = group + 16 * l;
            const Lane& x = lane[l];
            store32(block, x.C ^ x.key[0]);
            store32(block + 4, x.D ^ x.key[1]);
            store32(block + 8, x.A ^ x.key[2]);
            store32(block + 12, x.B ^ x.key[3]);
        }
    }
    key_[0] = k0;
    key_[1] = k1;
    key_[2] = k2;
    key_[3] = k3;
    return off;
}

size_t Rar20Cipher::decryptWide(uint8_t* data, size_t size) {
#if defined(NV_CIPHER_AVX2)
    static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    const size_t done = vbmi ? decryptWideAvx512(sbox_, crc32Table(), key_, data, size) : 0;
    return done + decryptWideAvx2(rows_, crc32Table(), key_, data + done, size - done);
#else
    (void)data;
    (void)size;
    return 0;
#endif
}

bool Rar20Cipher::hasVectorPath() {
#if defined(NV_CIPHER_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

void Rar20Cipher::decrypt(uint8_t* data, size_t size, Path path) {
    size_t done = path == Path::Fastest && hasVectorPath() ? decryptWide(data, size) : 0;
    done += decryptGroups(data + done, size - done);
    cryptBlocks<true>(data + done, size - done);
}

void Rar20Cipher::encrypt(uint8_t* data, size_t size) { cryptBlocks<false>(data, size); }

}  // namespace nv::rar
