#include "geometry/CrossField.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <complex>
#include <unordered_map>

namespace nv::geometry {
namespace {

using Complex = std::complex<double>;

constexpr int kRelaxSweeps = 12;

// The problem on a graph: nodes with tangent frames, edges with weights and
// the rotation (of z, so four times the angle) that carries a's frame to b's.
struct Edge {
    uint32_t a, b;
    double weight;
    Complex turn;
};
struct Problem {
    std::vector<Edge> edges;
    std::vector<double> pull;      // weight of the node's pull
    std::vector<Complex> towards;  // pull's weight times its target
};

// z of direction d in the frame (u, v).
Complex crossOf(const Vec3& d, const Vec3& u, const Vec3& v) {
    return std::polar(1.0, 4.0 * std::atan2(d.dot(v), d.dot(u)));
}

// The turn of z along the chord from a to b.
Complex turnAlong(const Vec3& chord, const Vec3& ua, const Vec3& va, const Vec3& ub, const Vec3& vb) {
    const double ta = std::atan2(chord.dot(va), chord.dot(ua));
    const double tb = std::atan2(-chord.dot(vb), -chord.dot(ub));
    return std::polar(1.0, 4.0 * (tb - ta));  // + 4 pi: a full turn
}

// Edges (a < b) sorted, those between the same two nodes made one with the
// sum of their weights.
void mergeEdges(std::vector<Edge>& edges) {
    std::sort(edges.begin(), edges.end(),
              [](const Edge& x, const Edge& y) { return x.a < y.a || (x.a == y.a && x.b < y.b); });
    size_t kept = 0;
    for (const Edge& e : edges) {
        if (kept && edges[kept - 1].a == e.a && edges[kept - 1].b == e.b)
            edges[kept - 1].weight += e.weight;
        else edges[kept++] = e;
    }
    edges.resize(kept);
}

// Undirected edges with their cotangent weights, clamped positive so the
// energy stays definite on poor triangles.
std::vector<Edge> cotanEdges(const Surface& s) {
    std::vector<Edge> half;
    half.reserve(s.triangles.size() * 3);
    for (uint32_t f = 0; f < s.triangles.size(); ++f) {
        if (degenerate(s, f)) continue;
        const Triangle& tri = s.triangles[f];
        double area = 0.0;
        faceNormal(s, f, &area);
        for (int k = 0; k < 3; ++k) {
            // The edge opposite corner k, weighted by the cotangent at k.
            const Vec3& o = s.points[tri[size_t(k)]];
            uint32_t a = tri[size_t((k + 1) % 3)], b = tri[size_t((k + 2) % 3)];
            const double cot = (s.points[a] - o).dot(s.points[b] - o) / (2.0 * area);
            if (a > b) std::swap(a, b);
            half.push_back({a, b, 0.5 * cot, 1.0});
        }
    }
    mergeEdges(half);
    for (Edge& e : half) e.weight = std::isfinite(e.weight) ? std::clamp(e.weight, 0.02, 50.0) : 0.02;
    return half;
}

// The surface's longest axis (of its points' spread), for the faint pull.
Vec3 longestAxis(const Surface& s) {
    Vec3 mean = Vec3::Zero();
    for (const Vec3& p : s.points) mean += p;
    mean /= double(std::max<size_t>(1, s.points.size()));
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (const Vec3& p : s.points) cov += (p - mean) * (p - mean).transpose();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov);
    const Vec3 axis = eig.eigenvectors().col(2);
    return axis.allFinite() && axis.norm() > 0.5 ? axis : Vec3(Vec3::UnitY());
}

// Minimises sum w |z_b - turn z_a|^2 + sum pull |z - target|^2 with one
// factorisation; false when it fails.
bool solveDirect(const Problem& p, std::vector<Complex>& z) {
    const size_t n = p.pull.size();
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(p.edges.size() * 8 + n * 2);
    Eigen::VectorXd rhs(2 * Eigen::Index(n));
    std::vector<double> diagonal(p.pull);
    for (const Edge& e : p.edges) {
        const double w = e.weight, cr = e.turn.real(), sr = e.turn.imag();
        diagonal[e.a] += w;
        diagonal[e.b] += w;
        const Eigen::Index a = 2 * Eigen::Index(e.a), b = 2 * Eigen::Index(e.b);
        // Block (b, a) = -w R, block (a, b) = -w R^T.
        entries.emplace_back(b, a, -w * cr);
        entries.emplace_back(b, a + 1, w * sr);
        entries.emplace_back(b + 1, a, -w * sr);
        entries.emplace_back(b + 1, a + 1, -w * cr);
        entries.emplace_back(a, b, -w * cr);
        entries.emplace_back(a, b + 1, -w * sr);
        entries.emplace_back(a + 1, b, w * sr);
        entries.emplace_back(a + 1, b + 1, -w * cr);
    }
    for (size_t i = 0; i < n; ++i) {
        const Eigen::Index k = 2 * Eigen::Index(i);
        entries.emplace_back(k, k, diagonal[i]);
        entries.emplace_back(k + 1, k + 1, diagonal[i]);
        rhs[k] = p.towards[i].real();
        rhs[k + 1] = p.towards[i].imag();
    }
    Eigen::SparseMatrix<double> m(2 * Eigen::Index(n), 2 * Eigen::Index(n));
    m.setFromTriplets(entries.begin(), entries.end());
    entries = {};
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(m);
    if (solver.info() != Eigen::Success) return false;
    const Eigen::VectorXd x = solver.solve(rhs);
    if (solver.info() != Eigen::Success || !x.allFinite()) return false;
    z.resize(n);
    for (size_t i = 0; i < n; ++i) z[i] = Complex(x[2 * Eigen::Index(i)], x[2 * Eigen::Index(i) + 1]);
    return true;
}

// Gauss-Seidel sweeps of the same energy from a starting field.
void relax(const Problem& p, std::vector<Complex>& z, int sweeps) {
    const size_t n = p.pull.size();
    // Edges by node, each seen from both ends.
    std::vector<uint32_t> start(n + 1, 0);
    for (const Edge& e : p.edges) ++start[e.a + 1], ++start[e.b + 1];
    for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    struct Link {
        uint32_t other;
        double weight;
        Complex turn;  // from other's frame to this one's
    };
    std::vector<Link> links(start[n]);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const Edge& e : p.edges) {
        links[fill[e.b]++] = {e.a, e.weight, e.turn};
        links[fill[e.a]++] = {e.b, e.weight, std::conj(e.turn)};
    }
    for (int sweep = 0; sweep < sweeps; ++sweep)
        for (size_t i = 0; i < n; ++i) {
            Complex sum = p.towards[i];
            double weight = p.pull[i];
            for (uint32_t k = start[i]; k < start[i + 1]; ++k) {
                sum += links[k].weight * links[k].turn * z[links[k].other];
                weight += links[k].weight;
            }
            if (weight > 0.0) z[i] = sum / weight;
        }
}

}  // namespace

std::vector<Vec3> smoothCrossField(const Surface& s, const Curvature& c, const CrossFieldOptions& o) {
    const size_t n = s.points.size();
    std::vector<Vec3> out(n, Vec3::Zero());
    if (n == 0) return out;
    // Each point's frame is its principal frame: there the curvature's
    // cross is z = 1.
    const std::vector<Vec3>& u = c.dir1;
    const std::vector<Vec3>& v = c.dir2;
    double totalArea = 0.0;
    for (double a : c.area) totalArea += a;
    const double meanArea = totalArea > 0.0 ? totalArea / double(n) : 1.0;
    const Vec3 axis = longestAxis(s);

    Problem fine;
    fine.edges = cotanEdges(s);
    for (Edge& e : fine.edges)
        e.turn = turnAlong(s.points[e.b] - s.points[e.a], u[e.a], v[e.a], u[e.b], v[e.b]);
    fine.pull.resize(n);
    fine.towards.resize(n);
    std::vector<double> align(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        if (c.normal[i].isZero()) {
            fine.pull[i] = 1.0;  // no tangent plane: held at nothing in particular
            fine.towards[i] = 0.0;
            continue;
        }
        const double aniso = c.k1[i] - c.k2[i];
        align[i] = o.alignment * c.area[i] * aniso * aniso;
        if (!std::isfinite(align[i])) align[i] = 0.0;
        const double ax = axis.dot(u[i]), ay = axis.dot(v[i]);
        const double faint = 1e-4 * (c.area[i] / meanArea) * (ax * ax + ay * ay) + 1e-9;
        fine.pull[i] = align[i] + faint;
        fine.towards[i] = align[i] + faint * std::polar(1.0, 4.0 * std::atan2(ay, ax));
    }

    std::vector<Complex> z;
    bool solved = false;
    if (n <= o.directPoints) {
        solved = solveDirect(fine, z);
    } else {
        // Clusters: cells of a grid sized for about directPoints of them,
        // split by the normal's main direction so that sheets close
        // together (both sides of a thin part) stay apart.
        const double cell =
            std::sqrt(std::max(totalArea, 1e-300) / double(std::max<size_t>(o.directPoints, 1)) * 2.0);
        struct KeyHash {
            size_t operator()(const std::array<int64_t, 4>& k) const {
                uint64_t h = 1469598103934665603ull;
                for (int64_t x : k) h = (h ^ uint64_t(x)) * 1099511628211ull;
                return size_t(h ^ (h >> 32));
            }
        };
        std::unordered_map<std::array<int64_t, 4>, uint32_t, KeyHash> index;
        std::vector<uint32_t> clusterOf(n);
        for (size_t i = 0; i < n; ++i) {
            const Vec3& nn = c.normal[i];
            int bin = 6;
            if (!nn.isZero()) {
                int k;
                nn.cwiseAbs().maxCoeff(&k);
                bin = 2 * k + (nn[k] < 0.0 ? 1 : 0);
            }
            // Clamped, so that no coordinate overflows the cell numbers.
            auto cellOf = [cell](double x) {
                return int64_t(std::clamp(std::floor(x / cell), -1e15, 1e15));
            };
            const std::array<int64_t, 4> key{cellOf(s.points[i].x()), cellOf(s.points[i].y()),
                                             cellOf(s.points[i].z()), bin};
            clusterOf[i] = index.emplace(key, uint32_t(index.size())).first->second;
        }
        const size_t m = index.size();
        std::vector<Vec3> cn(m, Vec3::Zero()), cp(m, Vec3::Zero()), cu(m), cv(m);
        std::vector<double> cw(m, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const double w = c.area[i] + 1e-300;
            cn[clusterOf[i]] += w * c.normal[i];
            cp[clusterOf[i]] += w * s.points[i];
            cw[clusterOf[i]] += w;
        }
        for (size_t k = 0; k < m; ++k) {
            cp[k] /= cw[k];
            cn[k] = cn[k].norm() > 0.0 ? Vec3(cn[k].normalized()) : Vec3(Vec3::UnitZ());
            cu[k] = anyTangent(cn[k]);
            cv[k] = cn[k].cross(cu[k]);
        }
        Problem coarse;
        coarse.pull.assign(m, 0.0);
        coarse.towards.assign(m, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t k = clusterOf[i];
            coarse.pull[k] += fine.pull[i];
            if (!c.normal[i].isZero()) {
                // The point's target cross, seen in the cluster's frame.
                const Complex target = fine.towards[i] / std::max(fine.pull[i], 1e-300);
                const double angle = std::arg(target) / 4.0;
                const Vec3 d = std::cos(angle) * u[i] + std::sin(angle) * v[i];
                coarse.towards[k] += std::abs(fine.towards[i]) * crossOf(d, cu[k], cv[k]);
            }
        }
        for (const Edge& e : fine.edges) {
            const uint32_t a = clusterOf[e.a], b = clusterOf[e.b];
            if (a != b) coarse.edges.push_back({std::min(a, b), std::max(a, b), e.weight, 1.0});
        }
        mergeEdges(coarse.edges);
        for (Edge& e : coarse.edges) {
            // Many fine edges between two clusters act as one of the usual weight.
            e.weight = std::min(e.weight, 4.0);
            e.turn = turnAlong(cp[e.b] - cp[e.a], cu[e.a], cv[e.a], cu[e.b], cv[e.b]);
        }
        std::vector<Complex> zc;
        if (solveDirect(coarse, zc)) {
            z.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const uint32_t k = clusterOf[i];
                const double angle = std::arg(zc[k]) / 4.0;
                const Vec3 d = std::cos(angle) * cu[k] + std::sin(angle) * cv[k];
                z[i] = std::abs(zc[k]) * crossOf(d, u[i], v[i]);
            }
            relax(fine, z, kRelaxSweeps);
            solved = true;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (c.normal[i].isZero()) continue;
        double angle = 0.0;
        if (solved && z[i] != 0.0) angle = std::arg(z[i]) / 4.0;
        out[i] = std::cos(angle) * u[i] + std::sin(angle) * v[i];
    }
    return out;
}

}  // namespace nv::geometry
