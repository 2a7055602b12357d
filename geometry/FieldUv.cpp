#include "geometry/FieldUv.h"

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <queue>

namespace nv::geometry {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The face's cross: the mean of its corners' crosses taken to the fourth
// power in the face's plane.
Vec3 faceCross(const Surface& s, uint32_t f, const Vec3& n, const std::vector<Vec3>& field) {
    const Triangle& tri = s.triangles[f];
    const Vec3 fu = (s.points[tri[1]] - s.points[tri[0]]).normalized();
    const Vec3 fv = n.cross(fu);
    double x = 0.0, y = 0.0;
    for (uint32_t i : tri) {
        const Vec3& d = field[i];
        const double a = 4.0 * std::atan2(d.dot(fv), d.dot(fu));
        if (d.isZero()) continue;
        x += std::cos(a);
        y += std::sin(a);
    }
    const double angle = (x == 0.0 && y == 0.0) ? 0.0 : std::atan2(y, x) / 4.0;
    return std::cos(angle) * fu + std::sin(angle) * fv;
}

// A tangent of face `from` carried over their common edge into face `to`,
// turned about the edge (the hinge between the two planes).
Vec3 acrossEdge(const Vec3& d, const Vec3& edge, const Vec3& nFrom, const Vec3& nTo) {
    const Vec3 bFrom = nFrom.cross(edge), bTo = nTo.cross(edge);
    return d.dot(edge) * edge + d.dot(bFrom) * bTo;
}

// Of the four directions of `cross` at a face, the one nearest `wanted`.
Vec3 nearestOfCross(const Vec3& cross, const Vec3& n, const Vec3& wanted, double& cosine) {
    const Vec3 other = n.cross(cross);
    const double a = cross.dot(wanted), b = other.dot(wanted);
    if (std::fabs(a) >= std::fabs(b)) {
        cosine = std::fabs(a);
        return a >= 0.0 ? cross : Vec3(-cross);
    }
    cosine = std::fabs(b);
    return b >= 0.0 ? other : Vec3(-other);
}

struct Grow {
    double cost;
    uint32_t face, from;
    bool operator>(const Grow& o) const { return cost > o.cost; }
};

}  // namespace

FieldUvResult chartUvs(const Surface& s, const std::vector<Vec3>& field, const FieldUvOptions& o) {
    const uint32_t t = static_cast<uint32_t>(s.triangles.size());
    FieldUvResult r;
    r.uv.assign(size_t(t) * 6, 0.0f);
    if (t == 0) return r;
    const FaceNeighbours nb = faceNeighbours(s);
    std::vector<Vec3> normal(t), centre(t), cross(t), chosen(t);
    std::vector<double> area(t, 0.0);
    std::vector<uint32_t> chart(t, kNoFace);
    std::vector<char> usable(t, 0);
    for (uint32_t f = 0; f < t; ++f) {
        usable[f] = !degenerate(s, f);
        if (!usable[f]) continue;
        normal[f] = faceNormal(s, f, &area[f]);
        const Triangle& tri = s.triangles[f];
        centre[f] = (s.points[tri[0]] + s.points[tri[1]] + s.points[tri[2]]) / 3.0;
        cross[f] = faceCross(s, f, normal[f], field);
    }
    const double cosCrease = std::cos(o.creaseDegrees * kPi / 180.0);
    const double cosCone = std::cos(o.coneDegrees * kPi / 180.0);
    const double cosTurn = std::cos(o.turnDegrees * kPi / 180.0);

    // Per point: its index in the chart being solved, and the last
    // coordinates any chart gave it (for degenerate triangles, and to shift
    // the next chart onto it).
    std::vector<uint32_t> local(s.points.size(), kNoFace);
    std::vector<float> lastUv(s.points.size() * 2, 0.0f);
    std::vector<char> placed(s.points.size(), 0);
    std::vector<uint32_t> members, chartPoints;
    std::priority_queue<Grow, std::vector<Grow>, std::greater<Grow>> queue;

    auto edgeOf = [&](uint32_t f, int k) {
        const Triangle& tri = s.triangles[f];
        return Vec3((s.points[tri[size_t((k + 1) % 3)]] - s.points[tri[size_t(k)]]).normalized());
    };
    // g's direction as carried from in-chart neighbour h (the edge they share).
    auto carried = [&](uint32_t h, uint32_t g, Vec3& out) {
        for (int k = 0; k < 3; ++k)
            if (nb.across[h][size_t(k)] == g) {
                out = acrossEdge(chosen[h], edgeOf(h, k), normal[h], normal[g]);
                return true;
            }
        return false;
    };

    // Seeds where the field is calmest first, so charts cover the smooth
    // parts whole and what is left near the field's singular points is small.
    std::vector<std::pair<float, uint32_t>> seeds;
    seeds.reserve(t);
    for (uint32_t f = 0; f < t; ++f) {
        if (!usable[f]) continue;
        double calm = 1.0;
        for (int k = 0; k < 3; ++k) {
            const uint32_t g = nb.across[f][size_t(k)];
            if (g == kNoFace || !usable[g]) continue;
            double cosine = 0.0;
            nearestOfCross(cross[g], normal[g], acrossEdge(cross[f], edgeOf(f, k), normal[f], normal[g]),
                           cosine);
            calm = std::min(calm, cosine);
        }
        seeds.push_back({-static_cast<float>(calm), f});
    }
    std::sort(seeds.begin(), seeds.end());

    // Triangles a chart stopped at, with the chart's triangle they were
    // reached from: the next chart starts there, its cross turned to match,
    // so that u keeps its direction across the seam.
    std::vector<std::pair<uint32_t, uint32_t>> frontier;
    size_t nextSeed = 0, nextFrontier = 0;
    for (;;) {
        uint32_t seed = kNoFace;
        while (nextFrontier < frontier.size() && seed == kNoFace) {
            const auto [f, from] = frontier[nextFrontier++];
            if (chart[f] != kNoFace) continue;
            seed = f;
            Vec3 wanted;
            double cosine = 0.0;
            chosen[f] = from != kNoFace && carried(from, f, wanted)
                            ? nearestOfCross(cross[f], normal[f], wanted, cosine)
                            : cross[f];
        }
        while (seed == kNoFace && nextSeed < seeds.size()) {
            const uint32_t f = seeds[nextSeed++].second;
            if (chart[f] != kNoFace) continue;
            seed = f;
            chosen[f] = cross[f];
        }
        if (seed == kNoFace) break;
        const uint32_t id = r.charts++;
        const Vec3 seedNormal = normal[seed];
        members.clear();
        chart[seed] = id;
        members.push_back(seed);
        auto pushNeighbours = [&](uint32_t f, double cost) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t g = nb.across[f][size_t(k)];
                if (g == kNoFace || !usable[g] || chart[g] != kNoFace) continue;
                const double bend = 1.0 - normal[f].dot(normal[g]);
                queue.push({cost + (centre[g] - centre[f]).norm() * (1.0 + 8.0 * bend), g, f});
            }
        };
        pushNeighbours(seed, 0.0);
        while (!queue.empty()) {
            const Grow g = queue.top();
            queue.pop();
            if (chart[g.face] != kNoFace) continue;
            frontier.push_back({g.face, g.from});  // taken back below if it joins
            if (members.size() >= o.maxChartTriangles) continue;
            const Vec3& n = normal[g.face];
            if (n.dot(seedNormal) < cosCone || n.dot(normal[g.from]) < cosCrease) continue;
            Vec3 wanted;
            if (!carried(g.from, g.face, wanted)) continue;
            double cosine = 0.0;
            const Vec3 pick = nearestOfCross(cross[g.face], n, wanted, cosine);
            if (cosine < cosTurn) continue;
            // Every neighbour already in the chart must agree, or the chart
            // would close around a turn of the field.
            bool agrees = true;
            for (int k = 0; k < 3 && agrees; ++k) {
                const uint32_t h = nb.across[g.face][size_t(k)];
                if (h == kNoFace || chart[h] != id || h == g.from) continue;
                Vec3 other;
                if (carried(h, g.face, other)) agrees = pick.dot(other.normalized()) >= cosTurn;
            }
            if (!agrees) continue;
            frontier.pop_back();
            chart[g.face] = id;
            chosen[g.face] = pick;
            members.push_back(g.face);
            pushNeighbours(g.face, g.cost);
        }

        // Least squares: grad u = scale * chosen, grad v = scale * (n x chosen).
        chartPoints.clear();
        for (uint32_t f : members)
            for (uint32_t i : s.triangles[f])
                if (local[i] == kNoFace) {
                    local[i] = static_cast<uint32_t>(chartPoints.size());
                    chartPoints.push_back(i);
                }
        const Eigen::Index m = Eigen::Index(chartPoints.size());
        std::vector<Eigen::Triplet<double>> entries;
        entries.reserve(members.size() * 9);
        Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(m, 2);
        double trace = 0.0;
        for (uint32_t f : members) {
            const Triangle& tri = s.triangles[f];
            const Vec3& n = normal[f];
            Vec3 grad[3];
            for (int k = 0; k < 3; ++k)
                grad[k] =
                    n.cross(s.points[tri[size_t((k + 2) % 3)]] - s.points[tri[size_t((k + 1) % 3)]]) /
                    (2.0 * area[f]);
            const Vec3 tu = o.scale * chosen[f], tv = o.scale * n.cross(chosen[f]);
            for (int k = 0; k < 3; ++k) {
                const Eigen::Index a = local[tri[size_t(k)]];
                for (int l = 0; l < 3; ++l)
                    entries.emplace_back(a, local[tri[size_t(l)]], area[f] * grad[k].dot(grad[l]));
                trace += area[f] * grad[k].squaredNorm();
                rhs(a, 0) += area[f] * grad[k].dot(tu);
                rhs(a, 1) += area[f] * grad[k].dot(tv);
            }
        }
        // A faint pull to zero fixes the free constant.
        const double eps = 1e-9 * trace / double(std::max<Eigen::Index>(1, m)) + 1e-300;
        for (Eigen::Index i = 0; i < m; ++i) entries.emplace_back(i, i, eps);
        Eigen::MatrixXd uv = Eigen::MatrixXd::Zero(m, 2);
        if (members.size() == 1) {
            // One triangle (a soup, a sliver between creases): its plane
            // along the directions is the exact solution.
            const Triangle& tri = s.triangles[members[0]];
            const Vec3 du = o.scale * chosen[members[0]],
                       dv = o.scale * normal[members[0]].cross(chosen[members[0]]);
            for (int k = 0; k < 3; ++k) {
                const Vec3 d = s.points[tri[size_t(k)]] - centre[members[0]];
                uv(local[tri[size_t(k)]], 0) = d.dot(du);
                uv(local[tri[size_t(k)]], 1) = d.dot(dv);
            }
        } else {
            Eigen::SparseMatrix<double> a(m, m);
            a.setFromTriplets(entries.begin(), entries.end());
            Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(a);
            if (solver.info() == Eigen::Success) {
                uv = solver.solve(rhs);
                if (!uv.allFinite()) uv.setZero();
            }
        }
        // Where the map came out stretched or off the density (the field
        // curls over the chart), the triangles go back for later charts;
        // the seed always stays, so every chart keeps at least one.
        for (size_t k = 1; k < members.size(); ++k) {
            const uint32_t f = members[k];
            const Triangle& tri = s.triangles[f];
            Vec3 gu = Vec3::Zero(), gv = Vec3::Zero();
            for (int c = 0; c < 3; ++c) {
                const Vec3 g = normal[f].cross(s.points[tri[size_t((c + 2) % 3)]] -
                                               s.points[tri[size_t((c + 1) % 3)]]) /
                               (2.0 * area[f]);
                gu += uv(local[tri[size_t(c)]], 0) * g;
                gv += uv(local[tri[size_t(c)]], 1) * g;
            }
            const double e = gu.squaredNorm(), g = gv.squaredNorm(), x = gu.dot(gv);
            const double mean = 0.5 * (e + g), rad = std::sqrt(0.25 * (e - g) * (e - g) + x * x);
            const double big = std::sqrt(mean + rad), small = std::sqrt(std::max(0.0, mean - rad));
            const double density = std::sqrt(big * small) / o.scale;
            if (!(big <= o.maxStretch * small) || !(density > 1.0 / o.maxStretch) ||
                !(density < o.maxStretch))
                chart[f] = kNoFace;
        }
        size_t kept = 0;
        for (uint32_t f : members) {
            if (chart[f] == id) {
                members[kept++] = f;
                continue;
            }
            uint32_t from = kNoFace;
            for (int k = 0; k < 3; ++k) {
                const uint32_t h = nb.across[f][size_t(k)];
                if (h != kNoFace && chart[h] == id) from = h;
            }
            frontier.push_back({f, from});
        }
        members.resize(kept);
        // Shifted onto the charts it borders, so strokes that cross the
        // seam in the same direction meet in phase.
        Eigen::RowVector2d shift = Eigen::RowVector2d::Zero();
        size_t shared = 0;
        for (uint32_t p : chartPoints)
            if (placed[p]) {
                shift += Eigen::RowVector2d(lastUv[2 * size_t(p)], lastUv[2 * size_t(p) + 1]) -
                         uv.row(local[p]);
                ++shared;
            }
        if (shared) uv.rowwise() += shift / double(shared);
        for (uint32_t f : members)
            for (int k = 0; k < 3; ++k) {
                const Eigen::Index i = local[s.triangles[f][size_t(k)]];
                r.uv[6 * size_t(f) + 2 * size_t(k)] = static_cast<float>(uv(i, 0));
                r.uv[6 * size_t(f) + 2 * size_t(k) + 1] = static_cast<float>(uv(i, 1));
            }
        for (uint32_t p : chartPoints) {
            lastUv[2 * size_t(p)] = static_cast<float>(uv(local[p], 0));
            lastUv[2 * size_t(p) + 1] = static_cast<float>(uv(local[p], 1));
            placed[p] = 1;
            local[p] = kNoFace;
        }
    }
    for (uint32_t f = 0; f < t; ++f) {
        if (usable[f]) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t p = s.triangles[f][size_t(k)];
            r.uv[6 * size_t(f) + 2 * size_t(k)] = lastUv[2 * size_t(p)];
            r.uv[6 * size_t(f) + 2 * size_t(k) + 1] = lastUv[2 * size_t(p) + 1];
        }
    }
    return r;
}

FieldUvResult fieldAlignedUvs(const std::vector<Vec3>& points, const std::vector<Triangle>& triangles,
                              const FieldUvOptions& o) {
    const Welding w = weldPositions(points, triangles);
    const Curvature c = principalCurvatures(w.surface);
    const std::vector<Vec3> field = smoothCrossField(w.surface, c, o.field);
    return chartUvs(w.surface, field, o);
}

}  // namespace nv::geometry
