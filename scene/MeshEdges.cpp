#include "scene/MeshEdges.h"

#include "scene/VectorMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace nv {
namespace {

// +0 for -0, so that equal positions compare equal by value.
float canonical(float f) { return f == 0.0f ? 0.0f : f; }

uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// One triangle side, filed under its lower welded end.
struct Side {
    uint32_t high;    // the higher welded end
    uint32_t corner;  // 3 t + the corner the side starts from, kRising set when
                      // it runs from the lower welded end to the higher
};
constexpr uint32_t kRising = 0x80000000u;

// Scratch memory neither zeroed nor kept: big builds ask for huge pages,
// which take a few hundred times fewer faults to fill.
template <typename T>
class Scratch {
public:
    explicit Scratch(size_t n) : bytes_(n * sizeof(T)) {
        if (bytes_ >= kHuge) {
            void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                ::madvise(p, bytes_, MADV_HUGEPAGE);
                data_ = static_cast<T*>(p);
                return;
            }
        }
        heap_.reset(new T[n]);
        data_ = heap_.get();
    }
    ~Scratch() {
        if (!heap_ && data_) ::munmap(data_, bytes_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* data() { return data_; }

private:
    static constexpr size_t kHuge = size_t(2) << 20;
    size_t bytes_;
    std::unique_ptr<T[]> heap_;
    T* data_ = nullptr;
};


// Per vertex, the lowest-numbered vertex at the same position (by value, so
// -0 meets +0 and a NaN meets nothing): an open-addressed table of the
// first vertex seen at each position, filled in vertex order.
void weldVertices(const std::vector<float>& positions, uint32_t vertices, std::vector<uint32_t>& welded) {
    welded.resize(vertices);
    size_t slots = 16;
    while (slots < 2 * size_t{vertices}) slots *= 2;
    // A slot holds a vertex number in its low half and more bits of its
    // position's hash in its high half, so most other positions in the way
    // are passed over without reading them.
    constexpr uint64_t kEmpty = ~uint64_t(0);
    Scratch<uint64_t> slotsOf(slots);
    uint64_t* table = slotsOf.data();
    std::memset(table, 0xFF, slots * sizeof *table);
    const float* p = positions.data();
    auto hashOf = [&](uint32_t v) {
        uint64_t h = (uint64_t(floatBits(canonical(p[3 * size_t{v}]))) << 32 |
                      floatBits(canonical(p[3 * size_t{v} + 1]))) *
                     0x9E3779B97F4A7C15ull;
        h ^= floatBits(canonical(p[3 * size_t{v} + 2])) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 29);
    };
    // The table is far bigger than the cache: each vertex's slot is asked
    // for a few vertices ahead.
    constexpr uint32_t kAhead = 16;
    for (uint32_t v = 0; v < vertices; ++v) {
        if (v + kAhead < vertices) __builtin_prefetch(&table[hashOf(v + kAhead) & (slots - 1)], 1);
        const float x = canonical(p[3 * size_t{v}]), y = canonical(p[3 * size_t{v} + 1]),
                    z = canonical(p[3 * size_t{v} + 2]);
        const uint64_t h = hashOf(v), tag = h & 0xFFFFFFFF00000000ull;
        for (size_t at = size_t(h) & (slots - 1);; at = (at + 1) & (slots - 1)) {
            const uint64_t slot = table[at];
            if (slot == kEmpty) {
                table[at] = tag | v;
                welded[v] = v;
                break;
            }
            const uint32_t w = uint32_t(slot);
            if ((slot & 0xFFFFFFFF00000000ull) == tag && canonical(p[3 * size_t{w}]) == x &&
                canonical(p[3 * size_t{w} + 1]) == y && canonical(p[3 * size_t{w} + 2]) == z) {
                welded[v] = w;
                break;
            }
        }
    }
}

}  // namespace

void MeshEdges::clear() {
    edges.clear();
    welded.clear();
    planes.clear();
    facing_.clear();
    vertexCount = triangleCount = 0;
    built_ = false;
}

bool MeshEdges::build(const std::vector<float>& positions, uint32_t vertices,
                      const std::vector<uint32_t>& indices, uint32_t triangles, float creaseDegrees) {
    clear();
    const size_t corners = 3 * static_cast<size_t>(triangles);
    if (positions.size() < 3 * static_cast<size_t>(vertices) || indices.size() < corners) return false;
    if (corners >= kRising) return false;
    for (size_t i = 0; i < corners; ++i)
        if (indices[i] >= vertices) return false;

    weldVertices(positions, vertices, welded);

    auto point = [&](uint32_t v) {
        return Vec4(positions[3 * size_t{v}], positions[3 * size_t{v} + 1], positions[3 * size_t{v} + 2],
                    0.0f);
    };
    reserveHugePages(planes, 4 * static_cast<size_t>(triangles));
    planes.assign(4 * static_cast<size_t>(triangles), 0.0f);
    // Sides are filed by their lower welded end (a counting sort, so within
    // one end they keep triangle order): first the counts, then the sides.
    std::vector<uint32_t> start(size_t{vertices} + 1, 0u);
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint32_t* c = &indices[3 * size_t{t}];
        const Vec4 p0 = point(c[0]), p1 = point(c[1]), p2 = point(c[2]);
        Vec4 n = (p1 - p0).cross(p2 - p0);
        const float length = std::sqrt(n.dot3(n));
        if (!(length > 0.0f) || !std::isfinite(length)) continue;  // no area: no plane, no sides
        n = Vec4(n.x / length, n.y / length, n.z / length, 0.0f);
        float* plane = &planes[4 * size_t{t}];
        plane[0] = n.x;
        plane[1] = n.y;
        plane[2] = n.z;
        plane[3] = n.dot3(p0);
        for (int s = 0; s < 3; ++s) {
            const uint32_t wa = welded[c[s]], wb = welded[c[(s + 1) % 3]];
            if (wa != wb) ++start[std::min(wa, wb) + 1];
        }
    }
    for (uint32_t v = 0; v < vertices; ++v) start[v + 1] += start[v];
    const size_t sideCount = start[vertices];
    Scratch<Side> sides(sideCount);
    // start[lo] walks from the first slot of lo's sides to the first of the next.
    for (uint32_t t = 0; t < triangles; ++t) {
        if (planes[4 * size_t{t}] == 0.0f && planes[4 * size_t{t} + 1] == 0.0f &&
            planes[4 * size_t{t} + 2] == 0.0f)
            continue;
        const uint32_t* c = &indices[3 * size_t{t}];
        for (uint32_t s = 0; s < 3; ++s) {
            const uint32_t wa = welded[c[s]], wb = welded[c[(s + 1) % 3]];
            if (wa == wb) continue;
            sides.data()[start[std::min(wa, wb)]++] = {std::max(wa, wb),
                                                       (3 * t + s) | (wa < wb ? kRising : 0u)};
        }
    }

    const float creaseCos = std::cos(creaseDegrees * DEG_TO_RAD);
    struct Waiting {
        uint32_t edge;
        bool rising;
    };
    std::vector<Waiting> waiting;  // edges of the current end pair still without a second side
    reserveHugePages(edges, sideCount / 2 + 1);
    const Side* sidesEnd = sides.data() + sideCount;
    constexpr size_t kAhead = 16;
    for (uint32_t lo = 0; lo < vertices; ++lo) {
        Side* first = sides.data() + (lo ? start[lo - 1] : 0);
        Side* last = sides.data() + start[lo];
        // By the higher end, equal ends in triangle order, so the pairing is
        // the same on every run; an end has few sides, mostly.
        if (last - first > 32) {
            std::stable_sort(first, last, [](const Side& l, const Side& r) { return l.high < r.high; });
        } else {
            for (Side* i = first + 1; i < last; ++i)
                for (Side* j = i; j > first && j[-1].high > j->high; --j) std::swap(j[-1], *j);
        }
        for (const Side* i = first; i < last;) {
            // The face planes the creases need lie all over: fetched ahead.
            if (i + kAhead < sidesEnd)
                __builtin_prefetch(&planes[4 * size_t{(i[kAhead].corner & ~kRising) / 3}]);
            const uint32_t high = i->high;
            if (i + 1 < last && i[1].high == high && (i + 2 == last || i[2].high != high) &&
                ((i->corner ^ i[1].corner) & kRising)) {
                // Mostly: two sides running opposite ways, one closed edge.
                const uint32_t corner = i->corner & ~kRising, other = (i[1].corner & ~kRising) / 3;
                MeshEdge e;
                e.a = indices[corner];
                e.b = indices[corner - corner % 3 + (corner % 3 + 1) % 3];
                e.first = corner / 3;
                e.second = other;
                const float* p = &planes[4 * size_t{e.first}];
                const float* q = &planes[4 * size_t{other}];
                e.crease = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] < creaseCos;
                edges.push_back(e);
                i += 2;
                continue;
            }
            waiting.clear();
            for (; i < last && i->high == high; ++i) {
                const bool rising = (i->corner & kRising) != 0;
                const uint32_t corner = i->corner & ~kRising, triangle = corner / 3;
                auto partner = std::find_if(waiting.begin(), waiting.end(),
                                            [&](const Waiting& w) { return w.rising != rising; });
                if (partner != waiting.end()) {
                    MeshEdge& e = edges[partner->edge];
                    e.second = triangle;
                    const float* p = &planes[4 * size_t{e.first}];
                    const float* q = &planes[4 * size_t{triangle}];
                    e.crease = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] < creaseCos;
                    waiting.erase(partner);
                    continue;
                }
                MeshEdge e;
                e.a = indices[corner];
                e.b = indices[corner - corner % 3 + (corner % 3 + 1) % 3];
                e.first = triangle;
                waiting.push_back({static_cast<uint32_t>(edges.size()), rising});
                edges.push_back(e);
            }
        }
    }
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
