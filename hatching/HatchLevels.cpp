#include "hatching/HatchLevels.h"

#include "hatching/Canvas.h"
#include "hatching/StrokeEngine.h"

#include <sys/mman.h>

#include <cstring>

namespace nv {

namespace {

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The whole tone series in one list per level: the pixels in the order the
// strokes blackened them, as words of a row bitmap, and for each tone where
// its words end. Tones nest and strokes only blacken, so tone c is black
// exactly at the pixels listed up to its end, and what the chooser knows of
// the tone being drawn carries over from the next lighter one.
class SeriesSurface {
public:
    struct Bits {
        uint64_t bits;
        size_t word;
    };
    // Every record holds at least one pixel not listed before, so a level
    // never lists more records than it has pixels; the room is reserved, not
    // touched, up front.
    struct List {
        std::unique_ptr<Bits[]> at;
        uint32_t size = 0;
    };
    SeriesSurface(uint32_t size, uint32_t levels, uint32_t depth) : pixels(levels), ends(levels) {
        for (uint32_t l = 0; l < levels; ++l) {
            ends[l].assign(depth, 0);
            pixels[l].at.reset(new Bits[size_t(size >> l) * (size >> l)]);
        }
    }
    bool blank() const { return true; }
    bool covered(uint32_t, uint32_t) const { return false; }
    void paintRowBits(uint32_t l, size_t word, uint64_t bits) {
        List& list = pixels[l];
        list.at[list.size++] = Bits{bits, word};
    }
    void drawn(const stroke::Line&, uint32_t, uint32_t) {}
    // Tone c is done: its pixels end where the lists end now.
    void endTone(uint32_t c) {
        for (size_t l = 0; l < pixels.size(); ++l) ends[l][c] = pixels[l].size;
    }

    std::vector<List> pixels;
    std::vector<std::vector<uint32_t>> ends;
};

// Bytes starting on a cache line, where block copies run fastest.
class LineAligned {
public:
    explicit LineAligned(size_t n) : raw_(new uint8_t[n + 63]) {}
    uint8_t* get() const {
        const uintptr_t p = reinterpret_cast<uintptr_t>(raw_.get());
        return raw_.get() + ((64 - (p & 63)) & 63);
    }

private:
    std::unique_ptr<uint8_t[]> raw_;
};

// Zeroes n RGB pixels. Runs are short: fixed-size stores, the last one
// overlapping its neighbour, beat a general fill.
inline void blacken(uint8_t* p, uint32_t n) {
    if (n == 1) {
        std::memset(p, 0, 3);
    } else if (n == 2) {
        std::memset(p, 0, 6);
    } else {
        const size_t bytes = size_t(n) * 3;
        for (size_t i = 0; i + 8 < bytes; i += 8) std::memset(p + i, 0, 8);
        std::memset(p + bytes - 8, 0, 8);
    }
}

// A slice that is not a canvas: paper white or a flat grey.
void fillSlice(const SliceSource& s, uint8_t* slice, size_t bytes) {
    std::memset(slice, s.kind == SliceSource::Kind::Grey ? s.grey : 255, bytes);
}

uint32_t slicesAt(uint32_t depth, uint32_t level) {
    const uint32_t d = depth >> level;
    return d ? d : 1;
}

constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

HatchLevels::~HatchLevels() = default;

void HatchLevels::Release::operator()(uint8_t* p) const {
    if (p) munmap(p, length);
}

bool HatchLevels::allocate(uint32_t s, uint32_t d) {
    clear();
    const uint32_t count = fullMipChain(s);
    std::vector<size_t> offsets(count);
    size_t total = 0;
    for (uint32_t l = 0; l < count; ++l) {
        offsets[l] = total;
        const size_t n = size_t(s >> l) * (s >> l) * 3 * slicesAt(d, l);
        total += (n + 63) & ~size_t(63);  // each level on a cache line
    }
    // One block on huge-page boundaries: the first touch of a large texture
    // then costs a fault per 2 MiB instead of per 4 KiB.
    const size_t length = (total + kHugePage - 1) & ~(kHugePage - 1);
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return false;
    uint8_t* base = static_cast<uint8_t*>(raw);
    const size_t lead = (kHugePage - (reinterpret_cast<uintptr_t>(base) & (kHugePage - 1))) & (kHugePage - 1);
    if (lead) munmap(base, lead);
    if (kHugePage - lead) munmap(base + lead + length, kHugePage - lead);
    base += lead;
#ifdef MADV_HUGEPAGE
    madvise(base, length, MADV_HUGEPAGE);  // advice only: refusal is harmless
#endif
    block_ = std::unique_ptr<uint8_t, Release>(base, Release{length});
    size = s;
    depth = d;
    levels.resize(count);
    for (uint32_t l = 0; l < count; ++l) {
        levels[l].size = s >> l;
        levels[l].depth = slicesAt(d, l);
        levels[l].pixels = base + offsets[l];
    }
    return true;
}

void HatchLevels::clear() {
    levels.clear();
    block_.reset();
    size = depth = 0;
}

bool hatchArgumentsFit(uint32_t size, uint32_t d, uint32_t candidates) {
    return isPowerOfTwo(size) && size <= 16384 && isPowerOfTwo(d) && d >= 2 && d <= size && candidates >= 1;
}

bool buildHatchLevels(uint32_t size, uint32_t d, uint32_t candidates, uint32_t canvases, HatchLevels& out) {
    return buildHatchLevels(size, d, candidates, canvases, LevelRule::Thinned, out);
}

bool buildHatchLevels(uint32_t size, uint32_t d, uint32_t candidates, uint32_t canvases, LevelRule rule,
                      HatchLevels& out) {
    out.clear();
    if (!hatchArgumentsFit(size, d, candidates)) return false;
    if (canvases != 0 && canvases != 1) return false;
    const uint32_t levels = fullMipChain(size);
    SeriesSurface series(size, levels, d);
    if (canvases == 0) {
        stroke::Chooser<SeriesSurface> chooser(series, size, size, levels);
        const float step = 1.0f / static_cast<float>(d);
        chooser.addStrokes(levels, 0.0f, 0.5f, candidates);
        series.endTone(d - 1);
        float acc = 0.0f;
        for (uint32_t i = d - 1; i-- > 0;) {
            acc = acc + step;
            chooser.addStrokes(levels, acc, 0.5f, candidates);
            series.endTone(i);
        }
    }
    // Coverage of every tone at every level: the records hold only pixels
    // not listed before, so a tone's count is the bits listed up to its end.
    std::vector<std::vector<float>> coverage(levels, std::vector<float>(d, 0.0f));
    for (uint32_t L = 0; L < levels; ++L) {
        const SeriesSurface::Bits* px = series.pixels[L].at.get();
        const double area = double(size >> L) * double(size >> L);
        uint64_t count = 0;
        uint32_t done = 0;
        for (uint32_t c = d; c-- > 0;) {
            for (; done < series.ends[L][c]; ++done) count += uint64_t(__builtin_popcountll(px[done].bits));
            coverage[L][c] = static_cast<float>(double(count) / area);
        }
    }
    const LevelPlan plan = planLevels(rule, size, d, coverage);
    if (plan.size() != levels || !out.allocate(size, d)) return false;

    // Each level's slices are built in this buffer in turn.
    LineAligned work(size_t(size) * size * 3);
    for (uint32_t L = 0; L < levels; ++L) {
        const HatchLevel& level = out.levels[L];
        const uint32_t dl = level.depth;
        const size_t sliceBytes = level.sliceBytes();

        // One slice is built in place, lightest first: each darker slice is
        // the next lighter one plus the pixels listed between their tones.
        const SeriesSurface::Bits* px = series.pixels[L].at.get();
        const std::vector<uint32_t>& ends = series.ends[L];
        std::memset(work.get(), 255, sliceBytes);
        uint32_t done = 0;
        for (uint32_t j = dl; j-- > 0;) {
            const SliceSource& source = plan[L][j];
            if (source.kind != SliceSource::Kind::Canvas) {
                fillSlice(source, level.slice(j), sliceBytes);
                continue;
            }
            const uint32_t upTo = ends[source.canvas];
            for (; done < upTo; ++done) {
                // Runs of set bits are runs of pixels.
                const size_t base = px[done].word * 64;
                for (uint64_t b = px[done].bits; b;) {
                    const uint32_t first = static_cast<uint32_t>(__builtin_ctzll(b));
                    const uint64_t rest = ~(b >> first);
                    const uint32_t n = rest ? static_cast<uint32_t>(__builtin_ctzll(rest)) : 64 - first;
                    blacken(work.get() + (base + first) * 3, n);
                    b &= n + first >= 64 ? 0 : ~uint64_t(0) << (n + first);
                }
            }
            std::memcpy(level.slice(j), work.get(), sliceBytes);
        }
    }
    return true;
}

bool buildHatchLevels(uint32_t size, uint32_t d, uint32_t candidates,
                      std::vector<std::unique_ptr<ToneCanvas>>& canvases, HatchLevels& out) {
    return buildHatchLevels(size, d, candidates, canvases, LevelRule::Thinned, out);
}

bool buildHatchLevels(uint32_t size, uint32_t d, uint32_t candidates,
                      std::vector<std::unique_ptr<ToneCanvas>>& canvases, LevelRule rule, HatchLevels& out) {
    out.clear();
    if (!hatchArgumentsFit(size, d, candidates) || canvases.size() != d) return false;
    for (const auto& c : canvases)
        if (!c) return false;
    const uint32_t levels = fullMipChain(size);
    const float step = 1.0f / static_cast<float>(d);
    for (auto& c : canvases) c->create(size, size, 24, levels, false);
    canvases[d - 1]->fillAll(255, 255, 255, 255);
    canvases[d - 1]->addStrokes(0.0f, 0.5f, candidates);
    float acc = 0.0f;
    for (uint32_t i = d - 1; i-- > 0;) {
        acc = acc + step;
        canvases[i]->copyFrom(*canvases[i + 1]);
        canvases[i]->addStrokes(acc, 0.5f, candidates);
    }

    std::vector<std::vector<float>> coverage(levels, std::vector<float>(d, 0.0f));
    for (uint32_t L = 0; L < levels; ++L) {
        const size_t pixels = size_t(size >> L) * (size >> L);
        for (uint32_t c = 0; c < d; ++c) {
            const uint8_t* p = canvases[c]->levelPixels(L);
            size_t covered = 0;
            for (size_t i = 0; p && i < pixels; ++i, p += 3) covered += (p[0] & p[1] & p[2]) != 255;
            coverage[L][c] = static_cast<float>(double(covered) / double(pixels));
        }
    }
    const LevelPlan plan = planLevels(rule, size, d, coverage);
    const bool held = plan.size() == levels && out.allocate(size, d);
    for (uint32_t L = 0; held && L < levels; ++L) {
        const HatchLevel& level = out.levels[L];
        for (uint32_t j = 0; j < level.depth; ++j) {
            const SliceSource& source = plan[L][j];
            if (source.kind != SliceSource::Kind::Canvas) {
                fillSlice(source, level.slice(j), level.sliceBytes());
                continue;
            }
            const uint8_t* src = canvases[source.canvas]->levelPixels(L);
            if (src)
                std::memcpy(level.slice(j), src, level.sliceBytes());
            else
                std::memset(level.slice(j), 255, level.sliceBytes());
        }
    }
    for (auto& c : canvases) c->freePixels();
    return held;
}

}  // namespace nv
