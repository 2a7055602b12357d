#include "archive/Rar20Decoder.h"

#include <algorithm>
#include <cstring>

namespace nv::rar {
namespace {

constexpr uint32_t kWindowSize = 0x100000; // covers the largest codable distance
constexpr uint32_t kWindowMask = kWindowSize - 1;
// Output is handed over in chunks well below the window size so a chunk is
// still in the window when it is flushed, even after an overlong last match.
constexpr uint64_t kFlushChunk = 0x40000;

constexpr int kMainSize = 298, kDistSize = 48, kLenSize = 28, kAudioSize = 257;
constexpr int kLzTableTotal = kMainSize + kDistSize + kLenSize;
constexpr int kMaxTableTotal = kAudioSize * 4;
constexpr uint32_t kNoDistance = 0xFFFFFFFFu;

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

// MSB-first reader over a buffer with kInputPadding spare bytes at the end.
struct BitReader {
    const uint8_t* buf;
    size_t pos; // in bits

    uint32_t peek16() const {
        uint32_t v;
        std::memcpy(&v, buf + (pos >> 3), 4);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap32(v);
#endif
        return (v << (pos & 7)) >> 16;
    }
    void skip(unsigned n) { pos += n; }
    uint32_t get(unsigned n) {
        const uint32_t v = peek16() >> (16 - n);
        pos += n;
        return v;
    }
};

// Canonical Huffman decoder: a 10-bit direct table for the common short
// codes, a per-length limit search for the rest.
struct HuffTable {
    static constexpr int kQuickBits = 10;
    uint16_t quick[1 << kQuickBits]; // symbol | length << 9, 0 = not a short code
    uint32_t limit[16];              // end of each length's codes, left-aligned to 16 bits
    uint32_t first[16];
    uint16_t offset[16];
    uint16_t syms[kMainSize];

    // False for an over-subscribed length set, which valid data never has.
    bool build(const uint8_t* lens, int n) {
        unsigned count[16] = {};
        for (int i = 0; i < n; ++i)
            ++count[lens[i]];
        count[0] = 0;
        uint32_t code = 0;
        uint16_t off = 0;
        for (int len = 1; len <= 15; ++len) {
            code = (code + count[len - 1]) << 1;
            first[len] = code;
            if (code + count[len] > (1u << len))
                return false;
            limit[len] = (code + count[len]) << (16 - len);
            offset[len] = off;
            off = uint16_t(off + count[len]);
        }
        uint16_t next[16];
        std::memcpy(next, offset, sizeof next);
        for (int i = 0; i < n; ++i)
            if (lens[i])
                syms[next[lens[i]]++] = uint16_t(i);
        std::memset(quick, 0, sizeof quick);
        for (int len = 1; len <= kQuickBits; ++len) {
            const unsigned span = 1u << (kQuickBits - len);
            for (unsigned k = 0; k < count[len]; ++k) {
                const uint16_t entry = uint16_t(syms[offset[len] + k] | len << 9);
                uint16_t* dst = quick + ((first[len] + k) << (kQuickBits - len));
                for (unsigned j = 0; j < span; ++j)
                    dst[j] = entry;
            }
        }
        return true;
    }

    // -1 for a bit pattern that no code uses (damaged data).
    int decode(BitReader& br) const {
        const uint32_t bits = br.peek16();
        const uint16_t e = quick[bits >> (16 - kQuickBits)];
        if (e) {
            br.skip(e >> 9);
            return e & 511;
        }
        for (int len = kQuickBits + 1; len <= 15; ++len) {
            if (bits < limit[len]) {
                br.skip(unsigned(len));
                return syms[offset[len] + (bits >> (16 - len)) - first[len]];
            }
        }
        return -1;
    }
};

inline int sx8(unsigned x) { return int(x & 0xFF) - ((x & 0x80) ? 256 : 0); }
inline unsigned absDiff(int x) { return unsigned(x < 0 ? -x : x); }

struct AudioChannel {
    int k[6]; // weights K1..K5 at [1..5]
    int d1, d2, d3, d4;
    int lastDelta;
    unsigned dif[11];
    unsigned count;
    unsigned lastByte;
};

} // namespace

struct Rar20Decoder::State {
    std::vector<uint8_t> window;
    uint32_t wp = 0;
    uint64_t streamBytes = 0; // written into the window since the stream began
    uint32_t dc[4];
    unsigned dcp = 0;
    uint32_t lastDist = kNoDistance, lastLen = 0;
    uint8_t prev[kMaxTableTotal];
    HuffTable mt, dt, lt, at[4];
    bool tablesRead = false, broken = false, audio = false;
    unsigned channels = 1, curCh = 0;
    int chDelta = 0;
    AudioChannel ach[4];

    State() : window(kWindowSize) { reset(); }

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
        std::memset(ach, 0, sizeof ach);
    }

    bool readTables(BitReader& br, size_t limitBits) {
        const uint32_t f = br.peek16();
        const bool newAudio = (f & 0x8000) != 0;
        const bool keep = (f & 0x4000) != 0;
        br.skip(2);
        int n = kLzTableTotal;
        if (newAudio) {
            channels = ((f >> 12) & 3) + 1;
            br.skip(2);
            if (curCh >= channels)
                curCh = 0;
            n = kAudioSize * int(channels);
        }
        audio = newAudio;
        if (!keep)
            std::memset(prev, 0, sizeof prev);

        uint8_t bl[19];
        for (uint8_t& v : bl)
            v = uint8_t(br.get(4));
        HuffTable blt;
        if (!blt.build(bl, 19))
            return false;

        uint8_t lens[kMaxTableTotal];
        for (int i = 0; i < n;) {
            if (br.pos > limitBits)
                return false;
            const int s = blt.decode(br);
            if (s < 0)
                return false;
            if (s < 16) {
                lens[i] = uint8_t((s + prev[i]) & 15);
                ++i;
            } else if (s == 16) {
                if (i == 0)
                    return false;
                const uint8_t v = lens[i - 1];
                for (unsigned c = br.get(2) + 3; c && i < n; --c)
                    lens[i++] = v;
            } else {
                for (unsigned c = s == 17 ? br.get(3) + 3 : br.get(7) + 11; c && i < n; --c)
                    lens[i++] = 0;
            }
        }
        if (br.pos > limitBits)
            return false;
        std::memcpy(prev, lens, size_t(n));
        if (audio) {
            for (unsigned c = 0; c < channels; ++c)
                if (!at[c].build(lens + kAudioSize * c, kAudioSize))
                    return false;
        } else if (!mt.build(lens, kMainSize) || !dt.build(lens + kMainSize, kDistSize) ||
                   !lt.build(lens + kMainSize + kDistSize, kLenSize)) {
            return false;
        }
        tablesRead = true;
        return true;
    }

    uint8_t audioByte(unsigned s) {
        AudioChannel& v = ach[curCh];
        ++v.count;
        v.d4 = v.d3;
        v.d3 = v.d2;
        v.d2 = v.lastDelta - v.d1;
        v.d1 = v.lastDelta;
        int p = 8 * int(v.lastByte) + v.k[1] * v.d1 + v.k[2] * v.d2 + v.k[3] * v.d3 +
                v.k[4] * v.d4 + v.k[5] * chDelta;
        p = (p >> 3) & 0xFF;
        const unsigned b = unsigned(p - int(s)) & 0xFF;
        const int e = sx8(s) * 8;
        v.dif[0] += absDiff(e);
        v.dif[1] += absDiff(e - v.d1);
        v.dif[2] += absDiff(e + v.d1);
        v.dif[3] += absDiff(e - v.d2);
        v.dif[4] += absDiff(e + v.d2);
        v.dif[5] += absDiff(e - v.d3);
        v.dif[6] += absDiff(e + v.d3);
        v.dif[7] += absDiff(e - v.d4);
        v.dif[8] += absDiff(e + v.d4);
        v.dif[9] += absDiff(e - chDelta);
        v.dif[10] += absDiff(e + chDelta);
        v.lastDelta = sx8(b - v.lastByte);
        chDelta = v.lastDelta;
        v.lastByte = b;
        if ((v.count & 31) == 0) {
            int m = 0;
            for (int i = 1; i < 11; ++i)
                if (v.dif[i] < v.dif[m])
                    m = i;
            std::memset(v.dif, 0, sizeof v.dif);
            if (m & 1) {
                int& w = v.k[(m + 1) / 2];
                if (w >= -16)
                    --w;
            } else if (m) {
                int& w = v.k[m / 2];
                if (w < 16)
                    ++w;
            }
        }
        if (++curCh >= channels)
            curCh = 0;
        return uint8_t(b);
    }
};

namespace {

// Copies within the ring. Distances beyond what the stream has produced come
// from damaged data: they write zeros so the CRC check reports it.
inline uint32_t copyMatch(uint8_t* win, uint32_t wp, uint32_t len, uint32_t dist,
                          uint64_t available) {
    if (dist > available || dist > kWindowSize) {
        for (uint32_t i = 0; i < len; ++i)
            win[(wp + i) & kWindowMask] = 0;
        return (wp + len) & kWindowMask;
    }
    const uint32_t src = (wp - dist) & kWindowMask;
    if (src + len <= kWindowSize && wp + len <= kWindowSize) {
        uint8_t* d = win + wp;
        const uint8_t* s = win + src;
        if (dist >= len) {
            std::memmove(d, s, len);
        } else if (dist >= 8) {
            // Overlapping, but each 8-byte step reads only finished bytes.
            uint32_t i = 0;
            for (; i + 8 <= len; i += 8)
                std::memcpy(d + i, s + i, 8);
            for (; i < len; ++i)
                d[i] = s[i];
        } else {
            for (uint32_t i = 0; i < len; ++i)
                d[i] = s[i];
        }
    } else {
        for (uint32_t i = 0; i < len; ++i)
            win[(wp + i) & kWindowMask] = win[(src + i) & kWindowMask];
    }
    return (wp + len) & kWindowMask;
}

void flush(const uint8_t* win, uint32_t from, uint64_t count, std::vector<uint8_t>* out) {
    if (!out || count == 0)
        return;
    const size_t old = out->size();
    out->resize(old + size_t(count));
    uint8_t* dst = out->data() + old;
    const uint32_t head = uint32_t(std::min<uint64_t>(count, kWindowSize - from));
    std::memcpy(dst, win + from, head);
    std::memcpy(dst + head, win, size_t(count - head));
}

} // namespace

Rar20Decoder::Rar20Decoder() : s_(std::make_unique<State>()) {}
Rar20Decoder::~Rar20Decoder() = default;

bool Rar20Decoder::decodeFile(const uint8_t* data, size_t size, uint64_t unpSize, bool solid,
                              std::vector<uint8_t>* out) {
    State& st = *s_;
    if (!solid)
        st.reset();
    if (st.broken)
        return false;
    st.broken = true; // cleared again only on success

    BitReader br{data, 0};
    // Peeks may run two bytes past the data; anything further is damage.
    const size_t limitBits = (size + 2) * 8;
    if (!st.tablesRead && !st.readTables(br, limitBits))
        return false;

    uint8_t* const win = st.window.data();
    uint32_t wp = st.wp;
    uint64_t produced = 0;
    const uint64_t streamBase = st.streamBytes;
    bool ok = true;

    while (ok && produced < unpSize) {
        const uint64_t chunkEnd = std::min(unpSize, produced + kFlushChunk);
        const uint32_t chunkWp = wp;
        const uint64_t chunkStart = produced;
        while (produced < chunkEnd) {
            if (br.pos > limitBits) {
                ok = false;
                break;
            }
            if (st.audio) {
                const int s = st.at[st.curCh].decode(br);
                if (s < 0) {
                    ok = false;
                    break;
                }
                if (s == 256) {
                    if (!st.readTables(br, limitBits)) {
                        ok = false;
                        break;
                    }
                    continue;
                }
                win[wp] = st.audioByte(unsigned(s));
                wp = (wp + 1) & kWindowMask;
                ++produced;
                continue;
            }
            const int s = st.mt.decode(br);
            if (s < 256) {
                if (s < 0) {
                    ok = false;
                    break;
                }
                win[wp] = uint8_t(s);
                wp = (wp + 1) & kWindowMask;
                ++produced;
                continue;
            }
            uint32_t len, dist;
            if (s >= 270) {
                const int ls = s - 270;
                len = kSlots.lenBase[ls] + 3 + br.get(kLenBits[ls]);
                const int ds = st.dt.decode(br);
                if (ds < 0) {
                    ok = false;
                    break;
                }
                dist = kSlots.distBase[ds] + br.get(kSlots.distBits[ds]) + 1;
                len += (dist >= 0x2000) + (dist >= 0x40000);
            } else if (s == 269) {
                if (!st.readTables(br, limitBits)) {
                    ok = false;
                    break;
                }
                continue;
            } else if (s == 256) {
                len = st.lastLen;
                dist = st.lastDist;
            } else if (s < 261) {
                dist = st.dc[(st.dcp - unsigned(s - 256)) & 3];
                const int ls = st.lt.decode(br);
                if (ls < 0) {
                    ok = false;
                    break;
                }
                len = kSlots.lenBase[ls] + 2 + br.get(kLenBits[ls]);
                len += (dist >= 0x101) + (dist >= 0x2000) + (dist >= 0x40000);
            } else {
                const int ss = s - 261;
                len = 2;
                dist = kShortBase[ss] + br.get(kShortBits[ss]) + 1;
            }
            st.lastDist = dist;
            st.lastLen = len;
            st.dc[st.dcp] = dist;
            st.dcp = (st.dcp + 1) & 3;
            const uint64_t left = unpSize - produced;
            const uint32_t n = left < len ? uint32_t(left) : len;
            wp = copyMatch(win, wp, n, dist, streamBase + produced);
            produced += n;
        }
        flush(win, chunkWp, produced - chunkStart, out);
    }
    st.wp = wp;
    st.streamBytes = streamBase + produced;
    if (!ok)
        return false;

    // A table switch meant for the next solid member may follow the last byte.
    if ((br.pos >> 3) + 5 <= size) {
        BitReader peek = br;
        const int s = st.audio ? st.at[st.curCh].decode(peek) : st.mt.decode(peek);
        if (s == (st.audio ? 256 : 269)) {
            br = peek;
            if (!st.readTables(br, limitBits))
                return true; // this member is complete; the stream stays marked broken
        }
    }
    st.broken = false;
    return true;
}

} // namespace nv::rar
