#include "hatching/HatchLevels.h"

#include "hatching/Canvas.h"
#include "hatching/LevelFilter.h"
#include "hatching/StrokeEngine.h"
#include "platform/ScopedThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <type_traits>

namespace nv {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// `length` bytes (a multiple of kHugePage) on huge-page boundaries, advised
// to use huge pages: their first touch costs a fault per 2 MiB instead of
// one per 4 KiB. Aligned by hand within a plain allocation, whose size the
// allocator learns, so that a later call of the process gets the freed
// block back instead of a fresh, unfaulted mapping. Returns what to free
// (null when out of memory) and sets base.
uint8_t* allocateHugePages(size_t length, uint8_t*& base) {
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(length + kHugePage));
    if (!raw) return nullptr;
    base = raw + ((kHugePage - (reinterpret_cast<uintptr_t>(raw) & (kHugePage - 1))) & (kHugePage - 1));
#ifdef MADV_HUGEPAGE
    madvise(base, length, MADV_HUGEPAGE);  // advice only: refusal is harmless
#endif
    return raw;
}

// The scratch memory of one build, cut from one huge-page block: in a fresh
// process the first touches of a few hundred small pages (pixel lists, work
// slices) cost more than faulting one huge page. What does not fit the
// block the build sized it for is allocated on its own.
class Scratch {
public:
    static size_t lineBytes(size_t n) { return (n + 63) & ~size_t(63); }

    explicit Scratch(size_t bytes) {
        const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        if (length) block_.reset(allocateHugePages(length, base_));
        left_ = block_ ? length : 0;
    }
    // n bytes on a cache line, where block copies run fastest; left as they are.
    uint8_t* take(size_t n) {
        n = lineBytes(n);
        if (n <= left_) {
            uint8_t* p = base_;
            base_ += n;
            left_ -= n;
            return p;
        }
        extra_.emplace_back(new uint8_t[n + 63]);
        uint8_t* raw = extra_.back().get();
        return raw + ((64 - (reinterpret_cast<uintptr_t>(raw) & 63)) & 63);
    }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> block_;
    uint8_t* base_ = nullptr;
    size_t left_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> extra_;
};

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
        Bits* at = nullptr;
        uint32_t size = 0;
    };
    static size_t scratchBytes(uint32_t size, uint32_t listed) {
        size_t n = 0;
        for (uint32_t l = 0; l < listed; ++l)
            n += Scratch::lineBytes(sizeof(Bits) * (size >> l) * (size >> l));
        return n;
    }
    // Pixels are listed for the first `listed` levels only: the others are
    // not made from canvases.
    SeriesSurface(uint32_t size, uint32_t levels, uint32_t listed, uint32_t depth, Scratch& scratch)
        : pixels(levels), ends(levels), listed_(listed) {
        static_assert(std::is_trivially_copyable<Bits>::value, "records live in raw scratch memory");
        for (uint32_t l = 0; l < levels; ++l) {
            ends[l].assign(depth, 0);
            if (l < listed)
                pixels[l].at =
                    reinterpret_cast<Bits*>(scratch.take(sizeof(Bits) * (size >> l) * (size >> l)));
        }
    }
    bool blank() const { return true; }
    bool covered(uint32_t, uint32_t) const { return false; }
    void paintRowBits(uint32_t l, size_t word, uint64_t bits) {
        if (l >= listed_) return;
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

private:
    uint32_t listed_;
};

// Applies the pixel records [from, to) of a list to a white-and-black slice:
// runs of set bits are runs of black bytes. `bits`, when given, is the slice's
// row bitmap, kept alongside.
template <typename Record>
void applyRecords(const Record* px, uint32_t from, uint32_t to, uint8_t* work, uint64_t* bits) {
    for (uint32_t r = from; r < to; ++r) {
        const size_t base = px[r].word * 64;
        if (bits) bits[px[r].word] |= px[r].bits;
        for (uint64_t b = px[r].bits; b;) {
            const uint32_t first = static_cast<uint32_t>(__builtin_ctzll(b));
            const uint64_t rest = ~(b >> first);
            const uint32_t n = rest ? static_cast<uint32_t>(__builtin_ctzll(rest)) : 64 - first;
            std::memset(work + base + first, 0, n);
            b &= n + first >= 64 ? 0 : ~uint64_t(0) << (n + first);
        }
    }
}

// By a byte of a row bitmap, its eight texels: black where a bit is set.
struct ByteGreys {
    uint64_t bytes[256] = {};
};
constexpr ByteGreys byteGreys() {
    ByteGreys t;
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t i = 0; i < 8; ++i) t.bytes[v] |= uint64_t((v >> i) & 1 ? 0 : 255) << (8 * i);
    return t;
}
constexpr ByteGreys kByteGreys = byteGreys();

// A whole white-and-black slice from its row bitmap, in one pass: cheaper
// than many records applied to white.
void sliceFromBits(const uint64_t* bits, size_t words, uint8_t* work) {
    for (size_t w = 0; w < words; ++w, work += 64)
        for (uint32_t b = 0; b < 8; ++b) {
            const uint64_t v = kByteGreys.bytes[(bits[w] >> (8 * b)) & 255];
            for (uint32_t i = 0; i < 8; ++i) work[8 * b + i] = uint8_t(v >> (8 * i));
        }
}

uint32_t slicesAt(uint32_t depth, uint32_t level) {
    const uint32_t d = depth >> level;
    return d ? d : 1;
}

// Below this many texels at level 0, a second thread costs more than it saves.
constexpr size_t kThreadedTexels = size_t(1) << 20;

// Copies a finished slice to its place. Large slices bypass the cache:
// nothing reads them again soon, and the stores then skip reading the lines
// they overwrite, which halves the memory traffic of the copy.
void copySlice(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__SSE2__)
    if (n >= 4096 && n % 64 == 0 && reinterpret_cast<uintptr_t>(dst) % 16 == 0 &&
        reinterpret_cast<uintptr_t>(src) % 16 == 0) {
        for (size_t i = 0; i < n; i += 64) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 16));
            const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 32));
            const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
        }
        _mm_sfence();  // in order with later stores, and seen by other threads
        return;
    }
#endif
    std::memcpy(dst, src, n);
}

uint32_t toneOf(uint32_t j, uint32_t d, uint32_t level, uint32_t depth) {
    return j == d - 1 ? depth - 1 : j << level;
}

// Slice j of a level as the average of the 2 x 2 x 2 texels above it (of
// 2 x 2 when the level above has a single slice), row by row: the rows'
// sums per byte, then each byte with its neighbour, rounded, then every
// other byte kept.
void filterSlice(const HatchLevel& above, uint32_t j, uint8_t* out) {
    const uint32_t s = above.size / 2;
    const size_t n = above.size;  // the bytes summed per row
    const bool two = above.depth > 1;
    const uint32_t count = two ? 4 : 2;  // rows summed
    const uint32_t shift = two ? 3 : 2, half = two ? 4 : 2;
    std::vector<uint16_t> sums(n + 16, 0);  // room for the stores past the row
    const uint8_t* a = above.slice(two ? 2 * j : 0);
    const uint8_t* b = two ? above.slice(2 * j + 1) : nullptr;
    for (uint32_t y = 0; y < s; ++y, out += s) {
        const uint8_t* rows[4] = {a + 2 * y * n, a + (2 * y + 1) * n, b ? b + 2 * y * n : nullptr,
                                  b ? b + (2 * y + 1) * n : nullptr};
        size_t k = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; k + 16 <= n; k += 16) {
            __m128i lo = zero, hi = zero;
            for (uint32_t r = 0; r < count; ++r) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + k));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(x, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(x, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&sums[k]), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&sums[k + 8]), hi);
        }
#endif
        for (; k < n; ++k) {
            uint32_t sum = 0;
            for (uint32_t r = 0; r < count; ++r) sum += rows[r][k];
            sums[k] = static_cast<uint16_t>(sum);
        }
        // Texel x below: the mean of bytes 2x and 2x + 1.
        for (uint32_t x = 0; x < s; ++x)
            out[x] = static_cast<uint8_t>((sums[2 * x] + sums[2 * x + 1] + half) >> shift);
    }
}

// Per level, per tone: the fraction of pixels black.
using Coverage = std::vector<std::vector<float>>;

// Tone c is drawn: its coverage of every level is the chooser's count.
void noteCoverage(const stroke::Chooser<SeriesSurface>& chooser, uint32_t c, Coverage& coverage) {
    for (uint32_t L = 0; L < coverage.size(); ++L)
        coverage[L][c] = static_cast<float>(chooser.coverage(L));
}

// Every tone drawn into the series, darkest last; each tone's end and
// coverage noted.
void drawSeries(SeriesSurface& series, uint32_t size, uint32_t d, uint32_t levels, uint32_t candidates,
                Coverage& coverage) {
    stroke::Chooser<SeriesSurface> chooser(series, size, size, levels);
    const float step = 1.0f / static_cast<float>(d);
    chooser.addStrokes(levels, 0.0f, 0.5f, candidates);
    series.endTone(d - 1);
    noteCoverage(chooser, d - 1, coverage);
    float acc = 0.0f;
    for (uint32_t i = d - 1; i-- > 0;) {
        acc = acc + step;
        chooser.addStrokes(levels, acc, 0.5f, candidates);
        series.endTone(i);
        noteCoverage(chooser, i, coverage);
    }
}

// A new thread is placed here on its creator's processor, where the two
// then share it for milliseconds before one is moved away: most of a cold
// build, whose second thread is there to run beside the first. So the
// creator sends its helper elsewhere at once, and the helper, once it runs
// there, may go anywhere again.
class OffThisProcessor {
public:
    OffThisProcessor() { ok_ = sched_getaffinity(0, sizeof all_, &all_) == 0 && CPU_COUNT(&all_) > 1; }
    // By the creator, right after starting the helper.
    void send(ScopedThread& helper) {
        cpu_set_t away = all_;
        const int here = sched_getcpu();
        if (ok_ && here >= 0 && CPU_ISSET(here, &away)) {
            CPU_CLR(here, &away);
            pthread_setaffinity_np(helper.thread().native_handle(), sizeof away, &away);  // refused: it stays
        }
        sent_.store(true, std::memory_order_release);
    }
    // By the helper, before anything else.
    void arrived() {
        while (!sent_.load(std::memory_order_acquire)) std::this_thread::yield();
        if (ok_) sched_setaffinity(0, sizeof all_, &all_);
    }

private:
    cpu_set_t all_;
    bool ok_ = false;
    std::atomic<bool> sent_{false};
};

// Which slices of the levels below level 0 a build made ahead of the plan,
// per level; none under a rule other than the filtered one.
using MadeSlices = std::vector<std::vector<uint8_t>>;

// The levels of a drawn series by a plan, from level `first` on: per level
// the canvases' slices lightest first, each the next lighter one plus the
// pixels listed between their tones (the plan's canvases only grow darker),
// then the other slices. A slice made ahead stands when the plan averages
// it too from slices that stand (or from level 0, always the plan's).
void buildPlanned(const SeriesSurface& series, const LevelPlan& plan, HatchLevels& out, uint32_t first,
                  MadeSlices& made, Scratch& scratch) {
    uint8_t* const work = scratch.take(out.levels[first].sliceBytes());
    for (uint32_t L = first; L < out.levels.size(); ++L) {
        const HatchLevel& level = out.levels[L];
        const SeriesSurface::Bits* px = series.pixels[L].at;
        const std::vector<uint32_t>& ends = series.ends[L];
        std::memset(work, 255, level.sliceBytes());
        uint32_t done = 0;
        for (uint32_t j = level.depth; j-- > 0;) {
            const SliceSource& source = plan[L][j];
            if (source.kind != SliceSource::Kind::Canvas) {
                bool stands =
                    L < made.size() && made[L][j] && source.kind == SliceSource::Kind::Filtered;
                if (stands && L > 1) stands = made[L - 1][2 * j] && made[L - 1][2 * j + 1];
                if (L < made.size()) made[L][j] = stands;
                if (!stands) fillSliceFromPlan(out, L, j, source);
                continue;
            }
            applyRecords(px, done, ends[source.canvas], work, nullptr);
            done = std::max(done, ends[source.canvas]);
            copySlice(level.slice(j), work, level.sliceBytes());
        }
    }
}

// The slices [lo, hi) of a builder, taken lightest first. A flag taken per
// slice lets either thread build the next one and hands the builder's state
// from one to the other.
class SliceClaim {
public:
    SliceClaim(uint32_t lo, uint32_t hi) : lo_(lo), next_(hi) {}

    // Builds the next slice if `due` says so of it and no other thread holds
    // the builder; true if it did.
    template <class Due, class Build>
    bool step(Due due, Build build) {
        if (busy_.exchange(true, std::memory_order_acquire)) return false;
        const uint32_t next = next_.load(std::memory_order_relaxed);
        const bool go = next > lo_ && due(next - 1);
        if (go) {
            build(next - 1);
            next_.store(next - 1, std::memory_order_relaxed);
        }
        busy_.store(false, std::memory_order_release);
        return go;
    }
    bool complete() const { return next_.load(std::memory_order_relaxed) == lo_; }

private:
    uint32_t lo_;
    std::atomic<bool> busy_{false};
    std::atomic<uint32_t> next_;  // slices from here on are built
};

// Slices [lo, hi) of one level, built lightest first in a slice of their
// own: each darker slice is the next lighter one plus the pixels listed
// between their tones (the first one all the pixels up to its tone), then
// copied to its place. Any thread may build the next one (see SliceClaim).
class SliceBuilder {
public:
    SliceBuilder(const SeriesSurface& series, const HatchLevel& level, uint32_t L, uint32_t depth,
                 uint32_t lo, uint32_t hi, Scratch& scratch)
        : series_(&series),
          level_(level),
          L_(L),
          depth_(depth),
          claim_(lo, hi),
          work_(scratch.take(level.sliceBytes())) {
        std::memset(work_, 255, level.sliceBytes());
    }

    // Builds the next slice if its tone is `tone` or lighter and no other
    // thread holds the level; true if it did.
    bool step(uint32_t tone) {
        return claim_.step([&](uint32_t j) { return toneOf(j, level_.depth, L_, depth_) >= tone; },
                           [&](uint32_t j) { build(j); });
    }
    bool complete() const { return claim_.complete(); }

private:
    void build(uint32_t j) {
        const uint32_t end = series_->ends[L_][toneOf(j, level_.depth, L_, depth_)];
        applyRecords(series_->pixels[L_].at, done_, end, work_, nullptr);
        done_ = std::max(done_, end);
        copySlice(level_.slice(j), work_, level_.sliceBytes());
    }

    const SeriesSurface* series_;
    HatchLevel level_;
    uint32_t L_, depth_;
    SliceClaim claim_;
    uint32_t done_ = 0;  // pixel records applied to work_
    uint8_t* work_;      // the slice being built, from the build's scratch
};

// Slices [lo, hi) of level 0 by a plan decided while the tones are drawn:
// slices from `decided` on have their source. Built lightest first as
// SliceBuilder builds them, with the slice's row bitmap kept alongside.
// With `made` given (the filtered rule), the averages go down the chain
// while their sources are in cache: each pair of level-0 slices 2k + 1, 2k
// built in turn makes slice k of level 1 from the two bitmaps, each pair of
// slices of level 1 or below so made makes the slice below them. The plan
// decides afterwards which of them stand (see buildPlanned).
class PlannedBuilder {
public:
    PlannedBuilder(const SeriesSurface& series, const HatchLevels& out, const SliceSource* plan,
                   const std::atomic<uint32_t>& decided, MadeSlices* made, uint32_t lo, uint32_t hi,
                   Scratch& scratch)
        : series_(&series),
          out_(&out),
          level_(out.levels[0]),
          plan_(plan),
          decided_(&decided),
          made_(made),
          claim_(lo, hi),
          work_(scratch.take(level_.sliceBytes())),
          lighterAt_(out.levels.size(), ~0u) {}

    // Builds the next slice if its source is decided and no other thread
    // holds the builder; true if it did.
    bool step() {
        return claim_.step([&](uint32_t j) { return j >= decided_->load(std::memory_order_acquire); },
                           [&](uint32_t j) { build(j); });
    }
    bool complete() const { return claim_.complete(); }

private:
    void build(uint32_t j) {
        if (bits_.empty()) {  // by the builder's first thread, not by the one drawing
            bits_.assign(level_.size * size_t(level_.size) / 64, 0);
            lighterBits_.assign(made_ ? bits_.size() : 0, 0);
        }
        const SliceSource& source = plan_[j];
        const bool canvas = source.kind == SliceSource::Kind::Canvas;
        if (canvas) {
            const uint32_t end = series_->ends[0][source.canvas];
            if (filled_) {
                applyRecords(series_->pixels[0].at, done_, end, work_, bits_.data());
            } else {
                // A range's first slice: its records, up to most of the
                // level's, go to the bitmap, which makes the slice.
                const SeriesSurface::Bits* px = series_->pixels[0].at;
                for (uint32_t r = 0; r < end; ++r) bits_[px[r].word] |= px[r].bits;
                sliceFromBits(bits_.data(), bits_.size(), work_);
                filled_ = true;
            }
            done_ = std::max(done_, end);
            copySlice(level_.slice(j), work_, level_.sliceBytes());
        } else {
            std::memset(level_.slice(j), source.kind == SliceSource::Kind::Grey ? source.grey : 255,
                        level_.sliceBytes());
        }
        if (!made_) return;
        // Paper and canvases are black and white, a grey slice is not: a
        // pair the bitmaps cannot average is left to the plan. Only an odd
        // slice (the lighter of a pair) is ever paper.
        if (j % 2 == 1) {
            if (canvas) std::copy(bits_.begin(), bits_.end(), lighterBits_.begin());
            else std::fill(lighterBits_.begin(), lighterBits_.end(), 0);
            lighterAt_[0] = source.kind == SliceSource::Kind::Grey ? ~0u : j;
        } else if (canvas && lighterAt_[0] == j + 1) {
            levelfilter::filterBits(bits_.data(), lighterBits_.data(), level_.size,
                                    out_->levels[1].slice(j / 2));
            madeDown(1, j / 2);
        }
    }

    // Slice k of level L is made: with the one above it made here just
    // before, the slice below them both.
    void madeDown(uint32_t L, uint32_t k) {
        for (;;) {
            (*made_)[L][k] = 1;
            if (L + 1 >= out_->levels.size() || out_->levels[L].depth < 2) return;
            if (k % 2 == 1 || lighterAt_[L] != k + 1) {
                lighterAt_[L] = k;
                return;
            }
            filterSlice(out_->levels[L], k / 2, out_->levels[L + 1].slice(k / 2));
            ++L;
            k /= 2;
        }
    }

    const SeriesSurface* series_;
    const HatchLevels* out_;
    HatchLevel level_;
    const SliceSource* plan_;
    const std::atomic<uint32_t>* decided_;
    MadeSlices* made_;
    SliceClaim claim_;
    uint32_t done_ = 0;
    bool filled_ = false;                // work_ holds bits_' slice (before: unwritten)
    uint8_t* work_;                      // the slice being built, from the build's scratch
    std::vector<uint64_t> bits_;         // work_'s black pixels
    std::vector<uint64_t> lighterBits_;  // those of the slice built before, an odd one
    std::vector<uint32_t> lighterAt_;    // per level: the slice made here last
};

// An atomic with a cache line to itself.
template <typename T>
struct alignas(64) OwnLine {
    explicit OwnLine(T t) : v(t) {}
    std::atomic<T> v;
};

// Level 0 is built in this many ranges of slices, each from lightest to
// darkest, by half as many helpers (three at most). One helper alone is
// still writing slices long after the strokes are done; more share the
// writes, but a range's first slice costs a pass of its own, and a darker
// range waits for its tones.
uint32_t levelZeroRanges(uint32_t processors, uint32_t d) {
    if (processors >= 4 && d >= 8) return 8;
    if (processors >= 3 && d >= 4) return 4;
    return 2;
}

// Draws the series while level 0 is built by the tone-matched choice, on
// helper threads and, once the strokes are done, this one too (as the
// thinned build shares its slices); under the filtered rule with the
// averages below it that `made` then flags. Each tone's coverage noted.
void drawBuildingLevelZero(SeriesSurface& series, uint32_t size, uint32_t d, uint32_t levels,
                           uint32_t candidates, LevelRule rule, HatchLevels& out, MadeSlices& made,
                           Coverage& coverage, uint32_t ranges, Scratch& scratch) {
    ToneMatcher matcher(d, d);
    std::vector<float> cov(d, 0.0f);
    // Slices from `decided` on have their source; the release store
    // publishes it with the pixel lists up to the tones it needs.
    // Alone on its cache line: the helpers read it all the time, and this
    // thread's hot locals live beside it.
    OwnLine<uint32_t> decided(matcher.advance(cov.data(), 0));
    made.clear();
    if (rule == LevelRule::Filtered || rule == LevelRule::Strokes)
        for (const HatchLevel& l : out.levels) made.emplace_back(l.depth, 0);
    MadeSlices* madeAt = made.empty() ? nullptr : &made;
    const SliceSource* plan = matcher.slices().data();
    // Lightest range first: its slices are decided first.
    std::vector<std::unique_ptr<PlannedBuilder>> builders;
    for (uint32_t r = ranges; r-- > 0;)
        builders.push_back(std::make_unique<PlannedBuilder>(
            series, out, plan, decided.v, madeAt, d / ranges * r, d / ranges * (r + 1), scratch));
    auto stepAll = [&] {
        bool any = false;
        for (auto& b : builders) any = b->step() || any;
        return any;
    };
    auto completeAll = [&] {
        for (const auto& b : builders)
            if (!b->complete()) return false;
        return true;
    };
    OwnLine<bool> stop(false);
    const uint32_t helpers = ranges >= 8 ? 3 : ranges / 2;
    OffThisProcessor away[3];
    // Stopped and joined however this function is left (a bad_alloc while
    // the strokes are chosen included); a helper's own failure ends the
    // waits below and is thrown here by joinAll.
    ScopedThread slicers[3];
    auto anyFailed = [&] {
        for (const ScopedThread& t : slicers)
            if (t.failed()) return true;
        return false;
    };
    for (uint32_t h = 0; h < helpers; ++h) {
        const bool started = slicers[h].start(
            [&, h] {
                away[h].arrived();
                while (!stop.v.load(std::memory_order_acquire))
                    if (!stepAll()) std::this_thread::yield();
            },
            [&] { stop.v.store(true, std::memory_order_release); });
        if (!started) break;  // fewer helpers: the rest is built here
        away[h].send(slicers[h]);
    }
    stroke::Chooser<SeriesSurface> chooser(series, size, size, levels);
    auto endTone = [&](uint32_t c) {
        series.endTone(c);
        noteCoverage(chooser, c, coverage);
        cov[c] = coverage[0][c];
        decided.v.store(matcher.advance(cov.data(), d - c), std::memory_order_release);
    };
    const float step = 1.0f / static_cast<float>(d);
    chooser.addStrokes(levels, 0.0f, 0.5f, candidates);
    endTone(d - 1);
    float acc = 0.0f;
    for (uint32_t i = d - 1; i-- > 0;) {
        acc = acc + step;
        chooser.addStrokes(levels, acc, 0.5f, candidates);
        endTone(i);
    }
    while (!completeAll() && !anyFailed())
        if (!stepAll()) std::this_thread::yield();
    stop.v.store(true, std::memory_order_release);
    joinAll(slicers);
}

// The strokes rule's last step: every slice of a level below level 0 (but
// paper and the flat greys of 2 x 2 and less), an average of the strokes
// above it, made black and white again. Lightest first, each slice keeps
// the black of the next lighter one and blackens its darkest other texels
// until its share of black is its tone: the strokes of level 0 where they
// lie, as one-texel lines, crisp at every level and the tone held. Where a
// grey is shared by more texels than are wanted, those that go black first
// in the next darker slice (the darker grey there) go first, then the
// earlier in row order.
void thresholdLevels(HatchLevels& out) {
    for (uint32_t L = 1; L < out.levels.size(); ++L) {
        const HatchLevel& level = out.levels[L];
        if (level.size <= 2) continue;
        const size_t n = level.sliceBytes();
        std::vector<uint8_t> black(n, 0);  // 1 where the next lighter slice is black
        for (uint32_t j = level.depth; j-- > 0;) {
            if (j == level.depth - 1 && level.depth > 1) continue;  // paper
            uint8_t* grey = level.slice(j);
            const uint8_t* darker = j > 0 ? level.slice(j - 1) : grey;
            // By grey, [256] black already; four tables in turn, so that
            // neighbours with one grey do not wait on each other's counts.
            uint32_t counts[4][257] = {};
            size_t i = 0;
            for (; i + 4 <= n; i += 4)
                for (size_t k = 0; k < 4; ++k) ++counts[k][black[i + k] ? 256 : grey[i + k]];
            for (; i < n; ++i) ++counts[0][black[i] ? 256 : grey[i]];
            uint32_t count[257];
            for (size_t g = 0; g < 257; ++g) count[g] = counts[0][g] + counts[1][g] + counts[2][g] + counts[3][g];
            size_t have = count[256];
            const double tone = 1.0 - (double(j) + 0.5) / double(level.depth);
            const size_t want = static_cast<size_t>(tone * double(n) + 0.5);
            uint32_t below = 0;  // greys below this go black
            while (below < 256 && have + count[below] <= want) have += count[below++];
            const bool ties = below < 256 && have < want;
            // The tied texels (grey `below`, not yet black) by their grey in
            // the darker slice, counted as the rest go black.
            uint32_t byDarker[257] = {};
            if (ties)
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t b = black[i] | uint8_t(grey[i] < below);
                    black[i] = b;
                    ++byDarker[!b && grey[i] == below ? darker[i] : 256];
                }
            else
                for (size_t i = 0; i < n; ++i) black[i] |= uint8_t(grey[i] < below);
            if (ties) {
                // All of them below `cut`, then the first `rest` at it.
                size_t rest = want - have;
                uint32_t cut = 0;
                while (rest > byDarker[cut]) rest -= byDarker[cut++];
                for (size_t i = 0; i < n && (rest > 0 || cut > 0); ++i) {
                    if (black[i] || grey[i] != below || darker[i] > cut) continue;
                    if (darker[i] < cut) black[i] = 1;
                    else if (rest > 0) black[i] = 1, --rest;
                }
            }
            for (size_t i = 0; i < n; ++i) grey[i] = static_cast<uint8_t>(black[i] - 1);  // 0 or 255
        }
    }
}

}  // namespace

void thresholdStrokeLevels(HatchLevels& levels) { thresholdLevels(levels); }

void fillSliceFromPlan(const HatchLevels& levels, uint32_t L, uint32_t j, const SliceSource& s) {
    const HatchLevel& level = levels.levels[L];
    if (s.kind == SliceSource::Kind::Filtered && L > 0)
        filterSlice(levels.levels[L - 1], j, level.slice(j));
    else
        std::memset(level.slice(j), s.kind == SliceSource::Kind::Grey ? s.grey : 255,
                    level.sliceBytes());
}

HatchLevels::~HatchLevels() = default;

void HatchLevels::Release::operator()(uint8_t* p) const {
    if (mapped) munmap(p, mapped);
    else std::free(p);
}

uint64_t HatchLevels::packedBytes(uint32_t s, uint32_t d) {
    uint64_t total = 0;
    for (uint32_t l = 0; l < fullMipChain(s); ++l) total += uint64_t(s >> l) * (s >> l) * slicesAt(d, l);
    return total;
}

bool HatchLevels::mapPacked(int fd, uint64_t offset, uint32_t s, uint32_t d) {
    clear();
    if (!hatchArgumentsFit(s, d, 1)) return false;
    struct stat st;
    const uint64_t total = packedBytes(s, d);
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) < offset ||
        uint64_t(st.st_size) - offset < total || offset + total > SIZE_MAX)
        return false;
    const size_t length = static_cast<size_t>(offset + total);
    // Private: a write to the pixels changes this process's copy, never the file.
    void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) return false;
    uint8_t* base = static_cast<uint8_t*>(m);
    block_ = std::unique_ptr<uint8_t, Release>(base, Release(length));
    size = s;
    depth = d;
    levels.resize(fullMipChain(s));
    uint8_t* p = base + offset;
    for (uint32_t l = 0; l < levels.size(); ++l) {
        levels[l].size = s >> l;
        levels[l].depth = slicesAt(d, l);
        levels[l].pixels = p;
        p += levels[l].bytes();
    }
    return true;
}

bool HatchLevels::allocate(uint32_t s, uint32_t d) {
    clear();
    const uint32_t count = fullMipChain(s);
    std::vector<size_t> offsets(count);
    size_t total = 0;
    for (uint32_t l = 0; l < count; ++l) {
        offsets[l] = total;
        const size_t n = size_t(s >> l) * (s >> l) * slicesAt(d, l);
        total += (n + 63) & ~size_t(63);  // each level on a cache line
    }
    // One block on huge-page boundaries.
    uint8_t* base = nullptr;
    uint8_t* raw = allocateHugePages((total + kHugePage - 1) & ~(kHugePage - 1), base);
    if (!raw) return false;
    block_ = std::unique_ptr<uint8_t, Release>(raw, Release{});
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
    return isPowerOfTwo(size) && size <= 16384 && isPowerOfTwo(d) && d >= 2 && d <= size &&
           candidates >= 1;
}

uint32_t availableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

bool buildHatchLevels(uint32_t size, uint32_t d, uint32_t candidates, uint32_t canvases, LevelRule rule,
                      HatchLevels& out) {
    return buildHatchLevels(size, d, candidates, canvases, rule, out, availableProcessors());
}

bool buildHatchLevels(uint32_t size, uint32_t d, uint32_t candidates, uint32_t canvases, LevelRule rule,
                      HatchLevels& out, uint32_t processors) {
    if (rule == LevelRule::Thinned) return buildHatchLevels(size, d, candidates, canvases, out);
    out.clear();
    if (!hatchArgumentsFit(size, d, candidates)) return false;
    if (canvases != 0 && canvases != 1) return false;
    if (!out.allocate(size, d)) return false;
    const uint32_t levels = fullMipChain(size);
    // The other rules choose a level's slices by every tone's coverage. Of a
    // large texture, level 0 (most of the bytes) is built while the tones
    // are drawn, each slice once its choice is final; the rest after.
    // With one processor a helper would only take turns with the strokes.
    const bool early = processors > 1 && canvases == kPencilCanvases &&
                       size_t(size) * size * d >= kThreadedTexels && size % 64 == 0;
    const uint32_t first = early ? 1 : 0;  // the first level built after drawing
    const uint32_t ranges = early ? levelZeroRanges(processors, d) : 0;
    // Under the filtered rule only level 0 is made from canvases.
    const uint32_t listed = rule == LevelRule::Filtered || rule == LevelRule::Strokes ? 1 : levels;
    Scratch scratch(SeriesSurface::scratchBytes(size, listed) +
                    Scratch::lineBytes(out.levels[0].sliceBytes()) * ranges +
                    Scratch::lineBytes(out.levels[first].sliceBytes()));
    SeriesSurface series(size, levels, listed, d, scratch);
    MadeSlices made;
    // Noted as the tones are drawn; with no strokes every tone is white.
    Coverage coverage(levels, std::vector<float>(d, 0.0f));
    if (early)
        drawBuildingLevelZero(series, size, d, levels, candidates, rule, out, made, coverage, ranges,
                              scratch);
    else if (canvases == kPencilCanvases) drawSeries(series, size, d, levels, candidates, coverage);
    // Level 0's choice made while drawing is the plan's: the same matcher
    // over the same coverage.
    buildPlanned(series, planLevels(rule, size, d, coverage), out, first, made, scratch);
    if (rule == LevelRule::Strokes) thresholdStrokeLevels(out);
    return true;
}

bool buildHatchLevels(uint32_t size, uint32_t d, uint32_t candidates, uint32_t canvases,
                      HatchLevels& out) {
    out.clear();
    if (!hatchArgumentsFit(size, d, candidates)) return false;
    if (canvases != kPencilCanvases && canvases != kBlankCanvases) return false;
    if (!out.allocate(size, d)) return false;
    const uint32_t levels = fullMipChain(size);
    // Level 0, most of the bytes, in two halves that the two threads can
    // build at once when the texture is large; the other levels whole.
    const bool threaded = canvases == kPencilCanvases && size_t(size) * size * d >= kThreadedTexels;
    size_t work = threaded ? Scratch::lineBytes(out.levels[0].sliceBytes()) : 0;
    for (const HatchLevel& l : out.levels) work += Scratch::lineBytes(l.sliceBytes());
    Scratch scratch(SeriesSurface::scratchBytes(size, levels) + work);
    SeriesSurface series(size, levels, levels, d, scratch);
    std::vector<std::unique_ptr<SliceBuilder>> builders;
    for (uint32_t L = 0; L < levels; ++L) {
        const uint32_t dl = out.levels[L].depth;
        const HatchLevel& level = out.levels[L];
        if (L == 0 && threaded) {
            builders.push_back(std::make_unique<SliceBuilder>(series, level, 0, d, dl / 2, dl, scratch));
            builders.push_back(std::make_unique<SliceBuilder>(series, level, 0, d, 0, dl / 2, scratch));
        } else {
            builders.push_back(std::make_unique<SliceBuilder>(series, level, L, d, 0, dl, scratch));
        }
    }
    // One pass over the levels: a slice of each that is due; false if none was.
    auto stepAll = [&](uint32_t tone) {
        bool any = false;
        for (auto& b : builders) any = b->step(tone) || any;
        return any;
    };
    auto completeAll = [&] {
        for (const auto& b : builders)
            if (!b->complete()) return false;
        return true;
    };
    // Tones below `drawn` are not done; the release store publishes the
    // pixel lists up to it. With canvases 1 no tone has a pixel: all white.
    std::atomic<uint32_t> drawn{canvases == kBlankCanvases ? 0 : d};
    std::atomic<bool> stop{false};

    // The slices of the tones already drawn are built on a second thread
    // while the strokes of darker tones are chosen on this one; both halves
    // take about as long as writing the texture once. This thread takes its
    // share of what is left once the strokes are done, so that a second
    // thread that is slow to get a processor delays nothing.
    OffThisProcessor away;
    ScopedThread slicer;  // stopped and joined however this function is left
    // Without a second thread the slices are all built here.
    if (threaded && slicer.start(
                        [&] {
                            away.arrived();
                            while (!stop.load(std::memory_order_acquire))
                                if (!stepAll(drawn.load(std::memory_order_acquire)))
                                    std::this_thread::yield();
                        },
                        [&] { stop.store(true, std::memory_order_release); }))
        away.send(slicer);
    if (canvases == kPencilCanvases) {
        stroke::Chooser<SeriesSurface> chooser(series, size, size, levels);
        const float step = 1.0f / static_cast<float>(d);
        chooser.addStrokes(levels, 0.0f, 0.5f, candidates);
        series.endTone(d - 1);
        drawn.store(d - 1, std::memory_order_release);
        float acc = 0.0f;
        for (uint32_t i = d - 1; i-- > 0;) {
            acc = acc + step;
            chooser.addStrokes(levels, acc, 0.5f, candidates);
            series.endTone(i);
            drawn.store(i, std::memory_order_release);
        }
    }
    while (!completeAll() && !slicer.failed())
        if (!stepAll(0)) std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    slicer.join();
    return true;
}

}  // namespace nv
