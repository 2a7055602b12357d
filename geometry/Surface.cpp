#include "geometry/Surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace nv::geometry {
namespace {

struct Key {
    uint64_t x, y, z;
    bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct KeyHash {
    size_t operator()(const Key& k) const {
        uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
        h ^= (k.y + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
        h ^= (k.z * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2));
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

uint64_t bitsOf(double d) {
    d += 0.0;  // -0 and +0 are one place
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

}  // namespace

Welding weldPositions(const std::vector<Vec3>& points, const std::vector<Triangle>& triangles) {
    Welding w;
    w.pointOf.resize(points.size());
    std::unordered_map<Key, uint32_t, KeyHash> index;
    index.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const Vec3& p = points[i];
        const Key k{bitsOf(p.x()), bitsOf(p.y()), bitsOf(p.z())};
        auto found = index.find(k);
        if (found == index.end()) {
            found = index.emplace(k, static_cast<uint32_t>(w.surface.points.size())).first;
            w.surface.points.push_back(p);
        }
        w.pointOf[i] = found->second;
    }
    if (w.surface.points.empty()) w.surface.points.push_back(Vec3::Zero());
    w.surface.triangles.reserve(triangles.size());
    for (const Triangle& t : triangles) {
        if (t[0] >= points.size() || t[1] >= points.size() || t[2] >= points.size())
            w.surface.triangles.push_back({0, 0, 0});
        else w.surface.triangles.push_back({w.pointOf[t[0]], w.pointOf[t[1]], w.pointOf[t[2]]});
    }
    return w;
}

FaceNeighbours faceNeighbours(const Surface& s) {
    // Half-edges sorted by their undirected edge; runs of exactly two pair up.
    struct HalfEdge {
        uint64_t edge;
        uint32_t face;
        uint8_t corner;
    };
    const size_t n = s.triangles.size();
    std::vector<HalfEdge> h;
    h.reserve(n * 3);
    for (size_t t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = s.triangles[t][size_t(k)], b = s.triangles[t][size_t((k + 1) % 3)];
            if (a == b) continue;
            if (a > b) std::swap(a, b);
            h.push_back({(uint64_t(a) << 32) | b, static_cast<uint32_t>(t), static_cast<uint8_t>(k)});
        }
    std::sort(h.begin(), h.end(), [](const HalfEdge& x, const HalfEdge& y) {
        return x.edge < y.edge || (x.edge == y.edge && x.face < y.face);
    });
    FaceNeighbours f;
    f.across.assign(n, {kNoFace, kNoFace, kNoFace});
    for (size_t i = 0; i < h.size();) {
        size_t j = i + 1;
        while (j < h.size() && h[j].edge == h[i].edge) ++j;
        if (j - i == 2 && h[i].face != h[i + 1].face) {
            f.across[h[i].face][h[i].corner] = h[i + 1].face;
            f.across[h[i + 1].face][h[i + 1].corner] = h[i].face;
        }
        i = j;
    }
    return f;
}

Vec3 faceNormal(const Surface& s, uint32_t t, double* area) {
    const Triangle& tri = s.triangles[t];
    const Vec3 c = (s.points[tri[1]] - s.points[tri[0]]).cross(s.points[tri[2]] - s.points[tri[0]]);
    const double l = c.norm();
    if (area) *area = 0.5 * l;
    return l > 0.0 && std::isfinite(l) ? Vec3(c / l) : Vec3(Vec3::Zero());
}

Vec3 anyTangent(const Vec3& n) {
    const Vec3 axis = std::fabs(n.x()) < 0.6   ? Vec3::UnitX()
                      : std::fabs(n.y()) < 0.6 ? Vec3::UnitY()
                                               : Vec3::UnitZ();
    return n.cross(axis).normalized();
}

bool degenerate(const Surface& s, uint32_t t) {
    const Triangle& tri = s.triangles[t];
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[2] == tri[0]) return true;
    const Vec3 &a = s.points[tri[0]], &b = s.points[tri[1]], &c = s.points[tri[2]];
    const double longest =
        std::max({(b - a).squaredNorm(), (c - b).squaredNorm(), (a - c).squaredNorm()});
    const double twiceArea = (b - a).cross(c - a).norm();
    return !(twiceArea > 1e-10 * longest) || !std::isfinite(twiceArea);
}

}  // namespace nv::geometry
