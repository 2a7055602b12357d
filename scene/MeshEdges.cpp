#include "scene/MeshEdges.h"

#include "scene/InParts.h"
#include "scene/VectorMemory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace nv {
namespace {

// +0 for -0, so that equal positions compare equal by value.
float canonical(float f) { return f == 0.0f ? 0.0f : f; }

uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// One triangle side, filed under its lower welded end: its higher welded
// end, its corner (3 t + the corner it starts from) and whether it runs from
// the lower end to the higher, packed so that sides compare as numbers in the
// order they pair in (by higher end, then in triangle order).
using Side = uint64_t;
Side sideOf(uint32_t high, uint32_t corner, bool rising) {
    return uint64_t{high} << 32 | uint64_t{corner} << 1 | uint64_t{rising};
}
uint32_t highOf(Side s) { return static_cast<uint32_t>(s >> 32); }
uint32_t cornerOf(Side s) { return static_cast<uint32_t>(s) >> 1; }
bool risingOf(Side s) { return (s & 1) != 0; }
// Corners from here on do not fit.
constexpr size_t kMostCorners = size_t(1) << 31;

float floatAt(const uint8_t* bytes, size_t i) {
    float f;
    std::memcpy(&f, bytes + 4 * i, sizeof f);
    return f;
}

// The edge build's scratch memory, in 8-byte words: the weld's table in
// the first step, then the side counts and the sides.
size_t weldSlots(uint32_t vertices) {
    size_t slots = 16;
    while (slots < 2 * size_t{vertices}) slots *= 2;
    return slots;
}
size_t countWords(uint32_t vertices, uint32_t parts) { return (size_t{parts} * vertices + 2) / 2; }
// After them a byte per triangle: whether it has area (and so sides).
size_t liveWords(uint32_t triangles) { return (size_t{triangles} + 7) / 8; }
size_t scratchWords(uint32_t vertices, uint32_t triangles, uint32_t parts) {
    return std::max(weldSlots(vertices),
                    countWords(vertices, parts) + 3 * size_t{triangles} + liveWords(triangles));
}


// Per vertex, the lowest-numbered vertex at the same position (by value, so
// -0 meets +0 and a NaN meets nothing): an open-addressed table of the
// first vertex seen at each position, filled in vertex order. The arrays
// here are packed little-endian values at any alignment.
void weldInto(const uint8_t* positions, uint32_t vertices, uint32_t* welded, uint64_t* memory) {
    const size_t slots = weldSlots(vertices);
    // A slot holds a vertex number in its low half and more bits of its
    // position's hash in its high half, so most other positions in the way
    // are passed over without reading them.
    constexpr uint64_t kEmpty = ~uint64_t(0);
    PageBlock<uint64_t> slotsOf(memory ? 0 : slots);
    uint64_t* table = memory ? memory : slotsOf.data();
    std::memset(table, 0xFF, slots * sizeof *table);
    auto at = [&](uint32_t v, int axis) { return canonical(floatAt(positions, 3 * size_t{v} + axis)); };
    auto hashOf = [&](uint32_t v) {
        uint64_t h = (uint64_t(floatBits(at(v, 0))) << 32 | floatBits(at(v, 1))) * 0x9E3779B97F4A7C15ull;
        h ^= floatBits(at(v, 2)) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 29);
    };
    // The table is far bigger than the cache: each vertex's slot is asked
    // for a few vertices ahead, and its hash kept until then.
    constexpr uint32_t kAhead = 16;
    uint64_t ahead[kAhead];
    for (uint32_t v = 0; v < std::min(kAhead, vertices); ++v) ahead[v] = hashOf(v);
    for (uint32_t v = 0; v < vertices; ++v) {
        const uint64_t h = ahead[v % kAhead];
        if (v + kAhead < vertices) {
            const uint64_t later = hashOf(v + kAhead);
            __builtin_prefetch(&table[later & (slots - 1)], 1);
            ahead[v % kAhead] = later;
        }
        const float x = at(v, 0), y = at(v, 1), z = at(v, 2);
        const uint64_t tag = h & 0xFFFFFFFF00000000ull;
        for (size_t slot = size_t(h) & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
            const uint64_t entry = table[slot];
            if (entry == kEmpty) {
                table[slot] = tag | v;
                welded[v] = v;
                break;
            }
            const uint32_t w = uint32_t(entry);
            if ((entry & 0xFFFFFFFF00000000ull) == tag && at(w, 0) == x && at(w, 1) == y && at(w, 2) == z) {
                welded[v] = w;
                break;
            }
        }
    }
}

// The planes of triangles from..to-1 into planes + 4 from; a triangle
// without area, or with an index not below vertices, is left as it was.
// False when some index was not below vertices.
bool planesOf(const uint8_t* positions, uint32_t vertices, const uint8_t* indices, size_t from, size_t to,
              float* planes, uint8_t* area) {
    bool inRange = true;
    auto one = [&](size_t t) {
        uint32_t c[3];
        std::memcpy(c, indices + 12 * t, sizeof c);
        if (area) area[t] = 0;
        if (c[0] >= vertices || c[1] >= vertices || c[2] >= vertices) {
            inRange = false;
            return;
        }
        auto point = [&](uint32_t v) {
            return Vec4(floatAt(positions, 3 * size_t{v}), floatAt(positions, 3 * size_t{v} + 1),
                        floatAt(positions, 3 * size_t{v} + 2), 0.0f);
        };
        const Vec4 p0 = point(c[0]), p1 = point(c[1]), p2 = point(c[2]);
        Vec4 n = (p1 - p0).cross(p2 - p0);
        const float length = std::sqrt(n.dot3(n));
        if (!(length > 0.0f) || !std::isfinite(length)) return;  // no area: no plane, no sides
        n = Vec4(n.x / length, n.y / length, n.z / length, 0.0f);
        if (area) area[t] = 1;
        float* q = planes + 4 * t;
        q[0] = n.x;
        q[1] = n.y;
        q[2] = n.z;
        q[3] = n.dot3(p0);
    };
    size_t t = from;
#if defined(__SSE2__)
    // Four triangles at a time with the same operations in the same order
    // (each rounded as the scalar ones are), so the planes are the same bits.
    for (; t + 4 <= to; t += 4) {
        uint32_t c[12];
        std::memcpy(c, indices + 12 * t, sizeof c);
        bool fit = true;
        for (uint32_t i : c) fit &= i < vertices;
        if (!fit) {
            for (size_t u = t; u < t + 4; ++u) one(u);
            continue;
        }
        float xyz[3][3][4];  // corner, axis, triangle
        for (int k = 0; k < 4; ++k)
            for (int corner = 0; corner < 3; ++corner)
                for (int axis = 0; axis < 3; ++axis)
                    xyz[corner][axis][k] = floatAt(positions, 3 * size_t{c[3 * k + corner]} + axis);
        const __m128 p0x = _mm_loadu_ps(xyz[0][0]), p0y = _mm_loadu_ps(xyz[0][1]), p0z = _mm_loadu_ps(xyz[0][2]);
        const __m128 ax = _mm_sub_ps(_mm_loadu_ps(xyz[1][0]), p0x), ay = _mm_sub_ps(_mm_loadu_ps(xyz[1][1]), p0y),
                     az = _mm_sub_ps(_mm_loadu_ps(xyz[1][2]), p0z);
        const __m128 bx = _mm_sub_ps(_mm_loadu_ps(xyz[2][0]), p0x), by = _mm_sub_ps(_mm_loadu_ps(xyz[2][1]), p0y),
                     bz = _mm_sub_ps(_mm_loadu_ps(xyz[2][2]), p0z);
        const __m128 nx = _mm_sub_ps(_mm_mul_ps(ay, bz), _mm_mul_ps(az, by));
        const __m128 ny = _mm_sub_ps(_mm_mul_ps(az, bx), _mm_mul_ps(ax, bz));
        const __m128 nz = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
        const __m128 length = _mm_sqrt_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, nx), _mm_mul_ps(ny, ny)), _mm_mul_ps(nz, nz)));
        // Above zero and finite; a NaN fails both.
        const __m128 live = _mm_and_ps(_mm_cmpgt_ps(length, _mm_setzero_ps()),
                                       _mm_cmple_ps(length, _mm_set1_ps(std::numeric_limits<float>::max())));
        __m128 ux = _mm_and_ps(_mm_div_ps(nx, length), live), uy = _mm_and_ps(_mm_div_ps(ny, length), live),
               uz = _mm_and_ps(_mm_div_ps(nz, length), live);
        __m128 d = _mm_and_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(ux, p0x), _mm_mul_ps(uy, p0y)), _mm_mul_ps(uz, p0z)), live);
        if (area) {
            const int lives = _mm_movemask_ps(live);
            for (int k = 0; k < 4; ++k) area[t + k] = static_cast<uint8_t>(lives >> k & 1);
        }
        _MM_TRANSPOSE4_PS(ux, uy, uz, d);
        float* q = planes + 4 * t;
        _mm_storeu_ps(q, ux);
        _mm_storeu_ps(q + 4, uy);
        _mm_storeu_ps(q + 8, uz);
        _mm_storeu_ps(q + 12, d);
    }
#endif
    for (; t < to; ++t) one(t);
    return inRange;
}

// Sorting networks for 4 and 8 values, unrolled so that the values stay in
// registers: compare and swaps without branches.
inline void order(Side& a, Side& b) {
    const Side low = a < b ? a : b, high = a < b ? b : a;
    a = low;
    b = high;
}
inline void sort4(Side* k) {
    order(k[0], k[1]), order(k[2], k[3]), order(k[0], k[2]), order(k[1], k[3]), order(k[1], k[2]);
}
inline void sort8(Side* k) {
    order(k[0], k[1]), order(k[2], k[3]), order(k[4], k[5]), order(k[6], k[7]);
    order(k[0], k[2]), order(k[1], k[3]), order(k[4], k[6]), order(k[5], k[7]);
    order(k[1], k[2]), order(k[5], k[6]), order(k[0], k[4]), order(k[3], k[7]);
    order(k[1], k[5]), order(k[2], k[6]);
    order(k[1], k[4]), order(k[3], k[6]);
    order(k[2], k[4]), order(k[3], k[5]);
    order(k[3], k[4]);
}

// The edges of the ends loFrom..loTo-1, whose sides lie filed by end (end
// lo's run finishes at ends[lo]): the first room of them written from out
// on, the rest onto beyond. Returns how many there are.
size_t pairSides(Side* sides, const uint32_t* ends, uint32_t loFrom, uint32_t loTo, const Side* runEnd,
                 const uint32_t* indices, const float* planes, float creaseCos, MeshEdge* out, size_t room,
                 std::vector<MeshEdge>& beyond) {
    size_t made = 0;
    auto edge = [&](size_t i) -> MeshEdge& { return i < room ? out[i] : beyond[i - room]; };
    auto newEdge = [&]() -> MeshEdge& {
        if (made >= room) beyond.emplace_back();
        return edge(made++);
    };
    struct Waiting {
        size_t edge;
        bool rising;
    };
    std::vector<Waiting> waiting;  // edges of the current end pair still without a second side
    auto creased = [&](uint32_t f, uint32_t g) {
        const float* p = planes + 4 * size_t{f};
        const float* q = planes + 4 * size_t{g};
        return p[0] * q[0] + p[1] * q[1] + p[2] * q[2] < creaseCos;
    };
    auto next = [](uint32_t corner) { return corner % 3 == 2 ? corner - 2 : corner + 1; };
    constexpr size_t kAhead = 48;
    for (uint32_t lo = loFrom; lo < loTo; ++lo) {
        Side* filed = sides + (lo ? ends[lo - 1] : 0);
        const size_t n = ends[lo] - (lo ? ends[lo - 1] : 0);
        if (n == 0) continue;  // also where there are no sides at all (a null array)
        // The corners and face planes lie all over: fetched ahead.
        for (const Side* ahead = filed + kAhead; ahead < filed + kAhead + n && ahead < runEnd; ++ahead) {
            const uint32_t corner = cornerOf(*ahead);
            __builtin_prefetch(&planes[4 * size_t{corner / 3}]);
            __builtin_prefetch(&indices[corner]);
        }
        // By the higher end, equal ends in triangle order, so that the
        // pairing is the same on every run. An end has few sides, mostly:
        // sorted by a network of compare and swaps without branches, on a
        // copy padded with sides above all.
        Side key[8];
        const Side* first = filed;
        if (n > 1 && n <= 8) {
            for (size_t i = 0; i < 8; ++i) key[i] = i < n ? filed[i] : ~Side{0};
            if (n <= 4) sort4(key);
            else sort8(key);
            first = key;
        } else if (n > 8) {
            std::sort(filed, filed + n);
        }
        const Side* last = first + n;
        for (const Side* i = first; i < last;) {
            const uint32_t high = highOf(*i);
            if (i + 1 < last && highOf(i[1]) == high && (i + 2 == last || highOf(i[2]) != high) &&
                ((i[0] ^ i[1]) & 1)) {
                // Mostly: two sides running opposite ways, one closed edge.
                const uint32_t corner = cornerOf(*i), other = cornerOf(i[1]) / 3;
                // Field by field into place: an edge made aside and copied
                // would be read back before its parts are stored.
                MeshEdge& e = newEdge();
                e.a = indices[corner];
                e.b = indices[next(corner)];
                e.first = corner / 3;
                e.second = other;
                e.crease = creased(corner / 3, other);
                i += 2;
                continue;
            }
            waiting.clear();
            for (; i < last && highOf(*i) == high; ++i) {
                const bool rising = risingOf(*i);
                const uint32_t corner = cornerOf(*i), triangle = corner / 3;
                auto partner = std::find_if(waiting.begin(), waiting.end(),
                                            [&](const Waiting& w) { return w.rising != rising; });
                if (partner != waiting.end()) {
                    MeshEdge& e = edge(partner->edge);
                    e.second = triangle;
                    e.crease = creased(e.first, triangle);
                    waiting.erase(partner);
                    continue;
                }
                waiting.push_back({made, rising});
                MeshEdge& e = newEdge();
                e.a = indices[corner];
                e.b = indices[next(corner)];
                e.first = triangle;
                e.second = MeshEdge::kNoFace;
                e.crease = false;
            }
        }
    }
    return made;
}

}  // namespace

size_t weldTableWords(uint32_t vertices) { return weldSlots(vertices); }

void weldPositions(const uint8_t* positions, uint32_t vertices, uint32_t* welded, uint64_t* table) {
    weldInto(positions, vertices, welded, table);
}

bool facePlanes(const uint8_t* positions, uint32_t vertices, const uint8_t* indices, size_t from, size_t to,
                float* planes, uint8_t* area) {
    return planesOf(positions, vertices, indices, from, to, planes, area);
}

// Threads pay off on big meshes only; every part count gives the same result.
uint32_t edgeBuildParts(uint32_t triangles, uint32_t helpers) {
    constexpr uint32_t kTrianglesPerPart = 1u << 15, kMostParts = 16;
    return std::min({helpers + 1, kMostParts, std::max(1u, triangles / kTrianglesPerPart)});
}

void MeshEdges::clear() {
    edges.clear();
    welded.clear();
    planes.clear();
    facing_.clear();
    vertexCount = triangleCount = 0;
    built_ = false;
    prepared_ = false;
    scratch_.clear();
}

void MeshEdges::prepare(uint32_t vertices, uint32_t triangles, uint32_t helpers) {
    clear();
    const uint32_t parts = edgeBuildParts(triangles, helpers);
    reserveHugePages(planes, 4 * size_t{triangles});
    planes.resize(4 * size_t{triangles}, 0.0f);
    welded.resize(vertices);
    const size_t words = scratchWords(vertices, triangles, parts);
    scratch_.assign(words);
    scratch_.faultIn();
    // The edge list of a closed surface, and a little more, has its pages
    // brought in here too (still unwritten: see PageAllocator).
    edges.reserve(3 * size_t{triangles} / 2 + triangles / 16);
    pages::bringIn(edges.data(), edges.capacity() * sizeof(MeshEdge));
    prepared_ = true;
    preparedVertices_ = vertices;
    preparedTriangles_ = triangles;
}

void MeshEdges::takePrepared(MeshEdges& from) {
    const uint32_t count = builds;
    *this = std::move(from);
    builds = count;
    from.clear();
}

bool MeshEdges::build(const std::vector<float>& positions, uint32_t vertices,
                      const std::vector<uint32_t>& indices, uint32_t triangles, float creaseDegrees,
                      uint32_t helpers) {
    const bool made = prepared_ && preparedVertices_ == vertices && preparedTriangles_ == triangles;
    if (made) {
        // Planes of zeros and the scratch memory are ready from prepare.
        edges.clear();
        facing_.clear();
        vertexCount = triangleCount = 0;
        built_ = prepared_ = false;
    } else {
        clear();
    }
    const size_t corners = 3 * static_cast<size_t>(triangles);
    if (positions.size() < 3 * static_cast<size_t>(vertices) || indices.size() < corners || corners >= kMostCorners) {
        clear();
        return false;
    }
    const uint32_t parts = edgeBuildParts(triangles, helpers);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(positions.data());
    const uint8_t* index = reinterpret_cast<const uint8_t*>(indices.data());

    // Planes and the index check, by runs of triangles, beside the weld
    // (which needs positions alone) on part 1.
    reserveHugePages(planes, 4 * static_cast<size_t>(triangles));
    planes.resize(4 * static_cast<size_t>(triangles), 0.0f);
    welded.resize(vertices);
    uint64_t* table = scratch_.size() >= weldSlots(vertices) ? scratch_.data() : nullptr;
    std::unique_ptr<bool[]> inRange(new bool[parts]);
    for (uint32_t k = 0; k < parts; ++k) inRange[k] = true;
    inParts(parts, [&](uint32_t k) {
        if (parts == 1) {
            inRange[0] = planesOf(p, vertices, index, 0, triangles, planes.data(), nullptr);
            weldInto(p, vertices, welded.data(), table);
        } else if (k == 1) {
            weldInto(p, vertices, welded.data(), table);
        } else {
            const uint32_t share = k ? k - 1 : 0;
            inRange[k] = planesOf(p, vertices, index, partStart(triangles, share, parts - 1),
                                    partStart(triangles, share + 1, parts - 1), planes.data(), nullptr);
        }
    });
    for (uint32_t k = 0; k < parts; ++k)
        if (!inRange[k]) {
            clear();
            return false;
        }
    return buildFromWeld(indices, vertices, triangles, creaseDegrees, helpers);
}

bool MeshEdges::buildFromWeld(const std::vector<uint32_t>& indices, uint32_t vertices, uint32_t triangles,
                              float creaseDegrees, uint32_t helpers, const uint8_t* area) {
    edges.clear();
    facing_.clear();
    vertexCount = triangleCount = 0;
    built_ = prepared_ = false;
    const size_t corners = 3 * static_cast<size_t>(triangles);
    if (welded.size() < vertices || planes.size() < 4 * static_cast<size_t>(triangles) ||
        indices.size() < corners || corners >= kMostCorners) {
        clear();
        return false;
    }
    const uint32_t parts = edgeBuildParts(triangles, helpers);
    const uint32_t* index = indices.data();
    const float* plane = planes.data();
    const uint32_t* weld = welded.data();
    // A triangle without area has a plane of zeros and no sides.
    auto hasArea = [plane](size_t t) {
        const float* q = plane + 4 * t;
        return q[0] != 0.0f || q[1] != 0.0f || q[2] != 0.0f;
    };

    // Sides are filed by their lower welded end, a counting sort: each run of
    // triangles counts its own, so that the runs file side by side.
    const bool room = scratch_.size() >= scratchWords(vertices, triangles, parts);
    PageBlock<uint32_t> countsOf(room ? 0 : size_t{parts} * vertices + 1);
    uint32_t* countBase = room ? reinterpret_cast<uint32_t*>(scratch_.data()) : countsOf.data();
    // Whether each triangle has area: as the caller noted, or noted by the
    // counting for the filing.
    PageBlock<uint8_t> liveOf(room || area ? 0 : size_t{triangles});
    uint8_t* noted = room ? reinterpret_cast<uint8_t*>(scratch_.data() + countWords(vertices, parts) +
                                                       3 * size_t{triangles})
                          : liveOf.data();
    const uint8_t* live = area ? area : noted;
    auto counts = [&](uint32_t k) { return countBase + size_t{k} * vertices; };
    std::unique_ptr<bool[]> inRange(new bool[parts]);
    inParts(parts, [&](uint32_t k) {
        uint32_t* count = counts(k);
        std::memset(count, 0, size_t{vertices} * sizeof *count);
        inRange[k] = true;
        for (size_t t = partStart(triangles, k, parts), to = partStart(triangles, k + 1, parts); t < to; ++t) {
            if (!area) noted[t] = hasArea(t);
            if (!live[t]) continue;
            const uint32_t* c = index + 3 * t;
            if (c[0] >= vertices || c[1] >= vertices || c[2] >= vertices) {
                inRange[k] = false;
                break;
            }
            const uint32_t w0 = weld[c[0]], w1 = weld[c[1]], w2 = weld[c[2]];
            count[std::min(w0, w1)] += w0 != w1;
            count[std::min(w1, w2)] += w1 != w2;
            count[std::min(w2, w0)] += w2 != w0;
        }
    });
    for (uint32_t k = 0; k < parts; ++k)
        if (!inRange[k]) {
            clear();
            return false;
        }
    // Counts become each run's first slot for each end: the sides of each
    // part's range of ends summed, then that range's slots numbered from
    // the sides before it, the parts side by side.
    auto slotsOf = [&](uint32_t k, uint32_t first, bool number) {
        uint32_t slot = first;
        for (size_t v = partStart(vertices, k, parts), to = partStart(vertices, k + 1, parts); v < to; ++v)
            for (uint32_t j = 0; j < parts; ++j) {
                uint32_t& at = counts(j)[v];
                const uint32_t n = at;
                if (number) at = slot;
                slot += n;
            }
        return slot - first;
    };
    std::unique_ptr<uint32_t[]> firstSlot(new uint32_t[parts]);
    inParts(parts, [&](uint32_t k) { firstSlot[k] = slotsOf(k, 0, false); });
    size_t sideCount = 0;
    for (uint32_t k = 0; k < parts; ++k)
        sideCount += std::exchange(firstSlot[k], static_cast<uint32_t>(sideCount));
    inParts(parts, [&](uint32_t k) { slotsOf(k, firstSlot[k], true); });
    PageBlock<Side> sidesOf(room ? 0 : sideCount);
    Side* sides = room ? reinterpret_cast<Side*>(scratch_.data() + countWords(vertices, parts)) : sidesOf.data();
    inParts(parts, [&](uint32_t k) {
        uint32_t* next = counts(k);
        for (size_t t = partStart(triangles, k, parts), to = partStart(triangles, k + 1, parts); t < to; ++t) {
            if (!live[t]) continue;
            const uint32_t* c = index + 3 * t;
            const uint32_t corner = static_cast<uint32_t>(3 * t);
            const uint32_t w[3] = {weld[c[0]], weld[c[1]], weld[c[2]]};
            for (uint32_t s = 0; s < 3; ++s) {
                const uint32_t wa = w[s], wb = w[s == 2 ? 0 : s + 1];
                if (wa == wb) continue;
                sides[next[std::min(wa, wb)]++] = sideOf(std::max(wa, wb), corner + s, wa < wb);
            }
        }
    });
    // The last run's slots have walked to the end of each end's sides.
    const uint32_t* ends = counts(parts - 1);

    // Pairing, by runs of ends holding about as many sides each. Each run's
    // edges are written where they would start if every run before made an
    // edge of each two sides, as on a closed surface (a run makes at least
    // that many); a run that makes more keeps the rest aside, and the runs
    // after it are moved up.
    const float creaseCos = std::cos(creaseDegrees * DEG_TO_RAD);
    std::unique_ptr<uint32_t[]> loStart(new uint32_t[parts + 1]);
    loStart[0] = 0;
    loStart[parts] = vertices;
    for (uint32_t j = 1; j < parts; ++j)
        loStart[j] =
            static_cast<uint32_t>(std::lower_bound(ends, ends + vertices, partStart(sideCount, j, parts)) - ends);
    auto runOf = [&](uint32_t lo) { return lo ? ends[lo - 1] : 0; };
    std::unique_ptr<size_t[]> place(new size_t[parts + 1]);
    place[0] = 0;
    for (uint32_t k = 0; k < parts; ++k) place[k + 1] = place[k] + (runOf(loStart[k + 1]) - runOf(loStart[k])) / 2;
    edges.resize(place[parts]);
    std::unique_ptr<size_t[]> made(new size_t[parts]);
    std::vector<std::vector<MeshEdge>> beyond(parts);
    inParts(parts, [&](uint32_t k) {
        made[k] = pairSides(sides, ends, loStart[k], loStart[k + 1], sides + runOf(loStart[k + 1]), index, plane,
                            creaseCos, edges.data() + place[k], place[k + 1] - place[k], beyond[k]);
    });
    size_t total = 0;
    for (uint32_t k = 0; k < parts; ++k) total += made[k];
    if (total > place[parts]) {
        edges.resize(total);
        // From the last run back, so that nothing is overwritten before it moves.
        size_t end = total;
        for (uint32_t k = parts; k-- > 0;) {
            const size_t room = place[k + 1] - place[k], at = end - made[k];
            std::copy(beyond[k].begin(), beyond[k].end(), edges.begin() + static_cast<ptrdiff_t>(at + room));
            if (at != place[k]) std::memmove(edges.data() + at, edges.data() + place[k], room * sizeof(MeshEdge));
            end = at;
        }
    }
    scratch_.clear();

    built_ = true;
    ++builds;
    vertexCount = vertices;
    triangleCount = triangles;
    return true;
}

void MeshEdges::find(const Vec4& eye, OutlineEdges& out) const {
    out.contours.clear();
    out.creases.clear();
    if (!built_) return;
    facing_.resize(triangleCount);
    const float* plane = planes.data();
    for (uint32_t t = 0; t < triangleCount; ++t, plane += 4)
        facing_[t] = plane[0] * eye.x + plane[1] * eye.y + plane[2] * eye.z > plane[3];
    for (uint32_t i = 0; i < static_cast<uint32_t>(edges.size()); ++i) {
        const MeshEdge& e = edges[i];
        if (e.second == MeshEdge::kNoFace) {
            out.contours.push_back(i);
            continue;
        }
        const bool f = facing_[e.first] != 0, s = facing_[e.second] != 0;
        if (f != s) out.contours.push_back(i);
        else if (e.crease && f) out.creases.push_back(i);
    }
}

bool MeshEdges::faces(uint32_t t, const Vec4& eye) const {
    if (!built_ || t >= triangleCount) return false;
    const float* p = &planes[4 * size_t{t}];
    return p[0] * eye.x + p[1] * eye.y + p[2] * eye.z > p[3];
}

Vec4 eyeInObjectSpace(const Matrix4& view, const Matrix4& model) {
    // Object to eye is M = view x model; the eye (the origin of eye space)
    // is -A^-1 t for M's linear part A and translation t.
    const Matrix4 m = view.multiply(model);
    const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                k = m[10];
    const float co0 = e * k - f * h, co1 = f * g - d * k, co2 = d * h - e * g;
    const float det = a * co0 + b * co1 + c * co2;
    if (det == 0.0f || !std::isfinite(det)) return Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const float inv[9] = {co0 / det, (c * h - b * k) / det, (b * f - c * e) / det,
                          co1 / det, (a * k - c * g) / det, (c * d - a * f) / det,
                          co2 / det, (b * g - a * h) / det, (a * e - b * d) / det};
    const float t[3] = {m[3], m[7], m[11]};
    return Vec4(-(inv[0] * t[0] + inv[1] * t[1] + inv[2] * t[2]),
                -(inv[3] * t[0] + inv[4] * t[1] + inv[5] * t[2]),
                -(inv[6] * t[0] + inv[7] * t[1] + inv[8] * t[2]), 1.0f);
}

float outlineJitter(uint32_t n) {
    // A 32-bit integer hash (xorshift-multiply): neighbouring numbers give unrelated values.
    uint32_t x = n + 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
}

}  // namespace nv
