#include "geometry/FieldUv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nv::geometry {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A grid of rows x cols quads mapped through `at(i, j)`, facing along
// d/dj x d/di (outwards for the shapes below); the last column
// repeats the first's positions (a texture seam) for welding to close.
template <typename At>
void grid(int rows, int cols, At at, std::vector<Vec3>& points, std::vector<Triangle>& tris) {
    const uint32_t base = static_cast<uint32_t>(points.size());
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= cols; ++j) points.push_back(at(i, j % cols));
    auto id = [&](int i, int j) { return base + uint32_t(i * (cols + 1) + j); };
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i + 1, j)});
            tris.push_back({id(i, j), id(i, j + 1), id(i + 1, j + 1)});
        }
}

struct Shape {
    std::vector<Vec3> points;
    std::vector<Triangle> tris;
};

// Open cylinder about z, outward facing.
Shape cylinder(int rows, int cols, double radius, double height) {
    Shape s;
    grid(
        rows, cols,
        [&](int i, int j) {
            const double a = 2 * kPi * j / cols;
            return Vec3(radius * std::cos(a), radius * std::sin(a), height * i / rows);
        },
        s.points, s.tris);
    return s;
}

// Latitude-longitude sphere: the poles' rows collapse to one point each, so
// their triangles come out degenerate after welding.
Shape sphere(int rows, int cols, double radius) {
    Shape s;
    grid(
        rows, cols,
        [&](int i, int j) {
            const double lat = kPi * i / rows, lon = 2 * kPi * j / cols;
            if (i == 0) return Vec3(0, 0, -radius);
            if (i == rows) return Vec3(0, 0, radius);
            return Vec3(radius * std::sin(lat) * std::cos(lon), radius * std::sin(lat) * std::sin(lon),
                        -radius * std::cos(lat));
        },
        s.points, s.tris);
    return s;
}

// The angle between two tangents modulo a quarter turn, in degrees (0 to 45).
double crossAngle(const Vec3& a, const Vec3& b) {
    const double deg =
        std::acos(std::min(1.0, std::fabs(a.normalized().dot(b.normalized())))) * 180.0 / kPi;
    return std::min(deg, 90.0 - deg);
}

TEST(Weld, SeamCopiesBecomeOnePoint) {
    const Shape c = cylinder(4, 8, 1.0, 1.0);
    const Welding w = weldPositions(c.points, c.tris);
    EXPECT_EQ(c.points.size(), 5u * 9u);
    EXPECT_EQ(w.surface.points.size(), 5u * 8u);
    EXPECT_EQ(w.pointOf[8], w.pointOf[0]);  // the seam's copy
    // Closed around, the only boundaries are the two rims.
    const FaceNeighbours n = faceNeighbours(w.surface);
    size_t open = 0;
    for (const auto& a : n.across)
        for (uint32_t f : a) open += f == kNoFace;
    EXPECT_EQ(open, 2u * 8u);
}

TEST(Curvature, SphereAndCylinderHaveTheirKnownValuesAndDirections) {
    {
        const Welding w = weldPositions(sphere(40, 80, 2.0).points, sphere(40, 80, 2.0).tris);
        const Curvature c = principalCurvatures(w.surface);
        size_t good = 0;
        for (size_t i = 0; i < w.surface.points.size(); ++i)
            good += std::fabs(c.k1[i] - 0.5) < 0.03 && std::fabs(c.k2[i] - 0.5) < 0.03;
        EXPECT_GT(good, w.surface.points.size() * 9 / 10);  // the poles' slivers aside
    }
    const Shape s = cylinder(20, 60, 0.5, 2.0);
    const Welding w = weldPositions(s.points, s.tris);
    const Curvature c = principalCurvatures(w.surface);
    for (size_t i = 0; i < w.surface.points.size(); ++i) {
        const Vec3& p = w.surface.points[i];
        if (p.z() < 0.2 || p.z() > 1.8) continue;  // the rims' estimates lean on one side only
        EXPECT_NEAR(c.k1[i], 2.0, 0.05) << i;
        EXPECT_NEAR(c.k2[i], 0.0, 0.05) << i;
        EXPECT_LT(std::fabs(c.dir1[i].z()), 0.02) << i;  // most curved around
        EXPECT_GT(std::fabs(c.dir2[i].z()), 0.99) << i;  // flat along
    }
}

// The same alignment on both paths of the solve: one factorisation, and
// clusters relaxed on the points.
TEST(CrossField, AlignsWithACylindersAxisOnBothPaths) {
    const Shape s = cylinder(30, 80, 0.5, 3.0);
    const Welding w = weldPositions(s.points, s.tris);
    const Curvature c = principalCurvatures(w.surface);
    for (size_t direct : {size_t(40000), size_t(300)}) {
        CrossFieldOptions o;
        o.directPoints = direct;
        const std::vector<Vec3> f = smoothCrossField(w.surface, c, o);
        double worst = 0.0;
        for (const Vec3& d : f) worst = std::max(worst, crossAngle(d, Vec3::UnitZ()));
        EXPECT_LT(worst, 3.0) << "direct up to " << direct << " points";
    }
}

TEST(CrossField, IsOneCrossOnAPlane) {
    Shape s;
    grid(
        30, 30, [](int i, int j) { return Vec3(0.1 * j + 0.013 * i, 0.1 * i, 0.0); }, s.points, s.tris);
    const Welding w = weldPositions(s.points, s.tris);
    const Curvature c = principalCurvatures(w.surface);
    const std::vector<Vec3> f = smoothCrossField(w.surface, c);
    for (const Vec3& d : f) {
        EXPECT_NEAR(d.norm(), 1.0, 1e-9);
        EXPECT_NEAR(d.z(), 0.0, 1e-9);
        EXPECT_LT(crossAngle(d, f[0]), 0.5);
    }
}

// Singular values of each triangle's map, in texture units per world unit.
void stretchOf(const Shape& s, const FieldUvResult& r, size_t t, double& big, double& small) {
    const Triangle& tri = s.tris[t];
    const Vec3 &p0 = s.points[tri[0]], &p1 = s.points[tri[1]], &p2 = s.points[tri[2]];
    const Vec3 n = (p1 - p0).cross(p2 - p0);
    const double twice = n.norm();
    Vec3 gu = Vec3::Zero(), gv = Vec3::Zero();
    for (int k = 0; k < 3; ++k) {
        const Vec3 g =
            n.normalized().cross(s.points[tri[(k + 2) % 3]] - s.points[tri[(k + 1) % 3]]) / twice;
        gu += double(r.uv[6 * t + 2 * size_t(k)]) * g;
        gv += double(r.uv[6 * t + 2 * size_t(k) + 1]) * g;
    }
    Eigen::Matrix<double, 2, 3> j;
    j.row(0) = gu.transpose();
    j.row(1) = gv.transpose();
    const Eigen::Vector2d sv = Eigen::JacobiSVD<Eigen::Matrix<double, 2, 3>>(j).singularValues();
    big = sv[0];
    small = sv[1];
}

TEST(FieldUv, StretchAndDensityStayEvenOnACylinderAndASphere) {
    struct Case {
        const char* name;
        Shape shape;
        double maxRatio;  // at 90 % of the area
    };
    const Case cases[] = {{"cylinder", cylinder(30, 80, 0.5, 3.0), 1.05},
                          {"sphere", sphere(40, 80, 1.0), 1.5}};
    for (const Case& c : cases) {
        FieldUvOptions o;
        o.scale = 3.0;
        const FieldUvResult r = fieldAlignedUvs(c.shape.points, c.shape.tris, o);
        ASSERT_EQ(r.uv.size(), c.shape.tris.size() * 6);
        double even = 0.0, total = 0.0;
        for (size_t t = 0; t < c.shape.tris.size(); ++t) {
            const Triangle& tri = c.shape.tris[t];
            const double area = 0.5 * (c.shape.points[tri[1]] - c.shape.points[tri[0]])
                                          .cross(c.shape.points[tri[2]] - c.shape.points[tri[0]])
                                          .norm();
            if (area < 1e-12) continue;
            double big = 0, small = 0;
            stretchOf(c.shape, r, t, big, small);
            total += area;
            if (small > 0 && big / small <= c.maxRatio &&
                std::fabs(std::sqrt(big * small) / 3.0 - 1.0) < 0.2)
                even += area;
        }
        EXPECT_GT(even, 0.9 * total) << c.name;
    }
}

TEST(FieldUv, BrokenInputGivesFiniteCoordinatesAndNoCrash) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        std::vector<Triangle> tris;
    };
    const std::vector<Vec3> quad = {{0, 0, 0}, {1, 0, 0},     {1, 1, 0},
                                    {0, 1, 0}, {0.5, 0.5, 1}, {0.5, 0.5, -1}};
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
        {"repeated corner", quad, {{0, 1, 1}, {0, 1, 2}}},
        {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
        {"index out of range", quad, {{0, 1, 9}, {0, 1, 2}}},
        // Three triangles on one edge, and a face doubled back on itself.
        {"non-manifold edge", quad, {{0, 1, 2}, {1, 0, 4}, {0, 1, 5}, {0, 2, 3}, {0, 3, 2}}},
        {"all points equal", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}, {2, 1, 0}}},
        {"not a number",
         {{0, 0, 0}, {1, 0, 0}, {0, nan, 0}, {1, 1, 0}},
         {{0, 1, 2}, {1, 3, 2}, {0, 1, 3}}},
    };
    for (const Case& c : cases) {
        const FieldUvResult r = fieldAlignedUvs(c.points, c.tris);
        ASSERT_EQ(r.uv.size(), c.tris.size() * 6) << c.name;
        for (float x : r.uv) EXPECT_TRUE(std::isfinite(x)) << c.name;
    }
}

}  // namespace
}  // namespace nv::geometry
