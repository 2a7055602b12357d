#include "geometry/Curvature.h"

#include <Eigen/Dense>

#include <cmath>

namespace nv::geometry {
namespace {

// Turns the frame (u, v) of normal `from` into the plane of normal `to`,
// about their common perpendicular.
void turnFrame(const Vec3& from, const Vec3& to, Vec3& u, Vec3& v) {
    const double d = from.dot(to);
    if (d <= -1.0 + 1e-12) {
        u = -u;
        v = -v;
        return;
    }
    const Vec3 perp = to - d * from;
    const Vec3 dperp = (from + to) / (1.0 + d);
    u -= dperp * u.dot(perp);
    v -= dperp * v.dot(perp);
}

// The share of a triangle's area each corner stands for (Meyer et al.'s mixed
// Voronoi areas: circumcentric cells, or halves and quarters when obtuse).
Eigen::Vector3d cornerAreas(const Vec3 p[3], double area) {
    Eigen::Vector3d w;
    const Vec3 e[3] = {p[2] - p[1], p[0] - p[2], p[1] - p[0]};  // opposite each corner
    const double l2[3] = {e[0].squaredNorm(), e[1].squaredNorm(), e[2].squaredNorm()};
    // Cosines' sign: corner k is obtuse when the two sides meeting there make one.
    for (int k = 0; k < 3; ++k) {
        if (l2[k] > l2[(k + 1) % 3] + l2[(k + 2) % 3]) {
            w.setConstant(area / 4.0);
            w[k] = area / 2.0;
            return w;
        }
    }
    // cot of the angle at corner k = (sides' dot) / (2 area).
    double cot[3];
    for (int k = 0; k < 3; ++k) cot[k] = -e[(k + 1) % 3].dot(e[(k + 2) % 3]) / (2.0 * area);
    for (int k = 0; k < 3; ++k)
        w[k] = (l2[(k + 1) % 3] * cot[(k + 1) % 3] + l2[(k + 2) % 3] * cot[(k + 2) % 3]) / 8.0;
    return w;
}

}  // namespace

Curvature principalCurvatures(const Surface& s) {
    const size_t n = s.points.size(), t = s.triangles.size();
    Curvature c;
    c.normal.assign(n, Vec3::Zero());
    c.area.assign(n, 0.0);
    std::vector<char> usable(t, 0);
    for (size_t f = 0; f < t; ++f) {
        if (degenerate(s, static_cast<uint32_t>(f))) continue;
        usable[f] = 1;
        const Triangle& tri = s.triangles[f];
        const Vec3 w = (s.points[tri[1]] - s.points[tri[0]]).cross(s.points[tri[2]] - s.points[tri[0]]);
        for (uint32_t i : tri) c.normal[i] += w;  // area-weighted
    }
    for (Vec3& v : c.normal) {
        const double l = v.norm();
        v = l > 0.0 ? Vec3(v / l) : Vec3(Vec3::Zero());
    }
    std::vector<Vec3> up(n), vp(n);
    for (size_t i = 0; i < n; ++i) {
        if (c.normal[i].isZero()) {
            up[i] = Vec3::UnitX();
            vp[i] = Vec3::UnitY();
        } else {
            up[i] = anyTangent(c.normal[i]);
            vp[i] = c.normal[i].cross(up[i]);
        }
    }

    std::vector<Eigen::Vector3d> tensor(n, Eigen::Vector3d::Zero());  // ku, kuv, kv
    for (size_t f = 0; f < t; ++f) {
        if (!usable[f]) continue;
        const Triangle& tri = s.triangles[f];
        const Vec3 p[3] = {s.points[tri[0]], s.points[tri[1]], s.points[tri[2]]};
        const Vec3 nv[3] = {c.normal[tri[0]], c.normal[tri[1]], c.normal[tri[2]]};
        double area = 0.0;
        const Vec3 nf = faceNormal(s, static_cast<uint32_t>(f), &area);
        const Vec3 fu = (p[1] - p[0]).normalized();
        const Vec3 fv = nf.cross(fu);
        // Least squares for the form (a b; b c) from the three edges.
        Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
        Eigen::Vector3d r = Eigen::Vector3d::Zero();
        for (int k = 0; k < 3; ++k) {
            const Vec3 e = p[(k + 2) % 3] - p[(k + 1) % 3];
            const Vec3 dn = nv[(k + 2) % 3] - nv[(k + 1) % 3];
            const double eu = e.dot(fu), ev = e.dot(fv), du = dn.dot(fu), dv = dn.dot(fv);
            m(0, 0) += eu * eu;
            m(0, 1) += eu * ev;
            m(1, 1) += eu * eu + ev * ev;
            m(1, 2) += eu * ev;
            m(2, 2) += ev * ev;
            r[0] += du * eu;
            r[1] += du * ev + dv * eu;
            r[2] += dv * ev;
        }
        m(1, 0) = m(0, 1);
        m(2, 1) = m(1, 2);
        const Eigen::Vector3d abc = m.ldlt().solve(r);
        if (!abc.allFinite()) continue;
        const Eigen::Vector3d w = cornerAreas(p, area);
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = tri[size_t(k)];
            if (c.normal[i].isZero()) continue;
            Vec3 u = up[i], v = vp[i];
            turnFrame(c.normal[i], nf, u, v);
            const double u1 = u.dot(fu), v1 = u.dot(fv), u2 = v.dot(fu), v2 = v.dot(fv);
            const Eigen::Vector3d local(
                abc[0] * u1 * u1 + 2 * abc[1] * u1 * v1 + abc[2] * v1 * v1,
                abc[0] * u1 * u2 + abc[1] * (u1 * v2 + u2 * v1) + abc[2] * v1 * v2,
                abc[0] * u2 * u2 + 2 * abc[1] * u2 * v2 + abc[2] * v2 * v2);
            tensor[i] += w[k] * local;
            c.area[i] += w[k];
        }
    }

    c.k1.assign(n, 0.0);
    c.k2.assign(n, 0.0);
    c.dir1 = up;
    c.dir2 = vp;
    for (size_t i = 0; i < n; ++i) {
        if (!(c.area[i] > 0.0)) continue;
        const Eigen::Vector3d k = tensor[i] / c.area[i];
        // Eigen decomposition of the symmetric 2x2 (ku kuv; kuv kv).
        const double mean = 0.5 * (k[0] + k[2]), half = 0.5 * (k[0] - k[2]);
        const double radius = std::hypot(half, k[1]);
        c.k1[i] = mean + radius;
        c.k2[i] = mean - radius;
        const double angle = 0.5 * std::atan2(2.0 * k[1], k[0] - k[2]);
        c.dir1[i] = std::cos(angle) * up[i] + std::sin(angle) * vp[i];
        c.dir2[i] = c.normal[i].cross(c.dir1[i]);
    }
    return c;
}

}  // namespace nv::geometry
