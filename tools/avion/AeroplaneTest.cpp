#include "tools/avion/Aeroplane.h"
#include "tools/avion/Preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace nv {
namespace {

using Key = std::array<float, 3>;
Key keyOf(const P3& p) { return {p.x, p.y, p.z}; }

struct Built {
    std::vector<AeroplanePart> parts = buildAeroplaneParts();
    SceneFileMesh mesh = buildAeroplane();
};

const Built& built() {
    static const Built b;
    return b;
}

float vec(const std::vector<float>& a, size_t i, int k) { return a[3 * i + size_t(k)]; }

TEST(Aeroplane, RecordIsTheOneTheDemonstrationLoads) {
    const SceneFileMesh& m = built().mesh;
    EXPECT_EQ(m.name, "avion");
    EXPECT_EQ(m.shader, "Hatching");
    EXPECT_EQ(m.position[0], 0.0f);
    EXPECT_EQ(m.position[1], -2.0f);
    EXPECT_EQ(m.position[2], -5.0f);
    std::string why;
    EXPECT_TRUE(checkSceneFileMesh(m, &why)) << why;
    EXPECT_GE(m.triangleCount(), 3000u);
    EXPECT_LE(m.triangleCount(), 12000u);

    // One record, naming the shader at its place in the file.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encodeSceneFile({m}, bytes));
    uint32_t count;
    std::memcpy(&count, &bytes[23], 4);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[27 + 32]), "Hatching");
}

TEST(Aeroplane, HasTheRecognisableParts) {
    std::vector<std::string> names;
    for (const AeroplanePart& p : built().parts) names.push_back(p.name);
    for (const char* wanted : {"fuselage", "wing", "tailplane", "fin", "canopy", "spinner", "blade 1",
                               "blade 3", "left wheel tyre", "right wheel tyre", "tail wheel tyre"})
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
}

// Culling draws counter-clockwise faces only: every part must be closed,
// consistently wound, and wound outwards.
TEST(Aeroplane, EveryPartIsClosedAndWoundOutwards) {
    for (const AeroplanePart& part : built().parts) {
        std::map<std::pair<Key, Key>, int> edges;
        double volume = 0.0;
        for (const SurfaceTriangle& t : part.triangles) {
            for (int k = 0; k < 3; ++k) ++edges[{keyOf(t.c[k].p), keyOf(t.c[(k + 1) % 3].p)}];
            const P3 &a = t.c[0].p, &b = t.c[1].p, &c = t.c[2].p;
            volume += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                      double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                      double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
        }
        int bad = 0;
        for (const auto& e : edges) {
            const auto back = edges.find({e.first.second, e.first.first});
            if (e.second != 1 || back == edges.end() || back->second != 1) ++bad;
        }
        EXPECT_EQ(bad, 0) << part.name;
        EXPECT_GT(volume, 0.0) << part.name;
    }
}

TEST(Aeroplane, NormalsAreUnitAndOnTheFrontSide) {
    const SceneFileMesh& m = built().mesh;
    for (uint32_t v = 0; v < m.vertexCount(); ++v) {
        const float len = std::sqrt(vec(m.normals, v, 0) * vec(m.normals, v, 0) +
                                    vec(m.normals, v, 1) * vec(m.normals, v, 1) +
                                    vec(m.normals, v, 2) * vec(m.normals, v, 2));
        ASSERT_NEAR(len, 1.0f, 1e-3f) << "vertex " << v;
    }
    int against = 0;
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        float p[3][3];
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) p[k][c] = vec(m.positions, m.indices[t + size_t(k)], c);
        const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = m.indices[t + size_t(k)];
            if (n[0] * vec(m.normals, v, 0) + n[1] * vec(m.normals, v, 1) +
                    n[2] * vec(m.normals, v, 2) <=
                0.0f)
                ++against;
        }
    }
    EXPECT_EQ(against, 0);
}

// Texture coordinates are world lengths, so strokes keep one size everywhere.
TEST(Aeroplane, TextureDensityIsEven) {
    const SceneFileMesh& m = built().mesh;
    int even = 0, total = 0;
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        const uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = vec(m.positions, b, k) - vec(m.positions, a, k);
            e2[k] = vec(m.positions, c, k) - vec(m.positions, a, k);
        }
        const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                     cz = e1[0] * e2[1] - e1[1] * e2[0];
        const double area = std::sqrt(cx * cx + cy * cy + cz * cz);
        const double uvArea = std::fabs((m.texCoords[2 * b] - m.texCoords[2 * a]) *
                                            (m.texCoords[2 * c + 1] - m.texCoords[2 * a + 1]) -
                                        (m.texCoords[2 * c] - m.texCoords[2 * a]) *
                                            (m.texCoords[2 * b + 1] - m.texCoords[2 * a + 1]));
        ++total;
        const double ratio = std::sqrt(uvArea / area);
        if (ratio > 0.6 && ratio < 1.6) ++even;
    }
    EXPECT_GT(even, total * 9 / 10);
}

TEST(Aeroplane, FillsTheDemonstrationsViewWithoutLeavingIt) {
    const SceneFileMesh& m = built().mesh;
    const PreviewView view;
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (uint32_t v = 0; v < m.vertexCount(); ++v) {
        float w[3], px, py;
        meshVertexToWorld(m, v, w);
        ASSERT_TRUE(projectToPixel(view, w, px, py));
        lo[0] = std::min(lo[0], px), lo[1] = std::min(lo[1], py);
        hi[0] = std::max(hi[0], px), hi[1] = std::max(hi[1], py);
    }
    EXPECT_GT(lo[0], 20.0f);
    EXPECT_LT(hi[0], 780.0f);
    // Clear of the statistics lines at the bottom of the overlay.
    EXPECT_GT(lo[1], 20.0f);
    EXPECT_LT(hi[1], 520.0f);
    EXPECT_GT(hi[0] - lo[0], 0.6f * 800.0f);
}

TEST(Aeroplane, OutputIsDeterministic) {
    std::vector<uint8_t> first, second;
    ASSERT_TRUE(encodeSceneFile({built().mesh}, first));
    ASSERT_TRUE(encodeSceneFile({buildAeroplane()}, second));
    EXPECT_EQ(first, second);
}

// Two triangles sharing an edge, folded by a given angle: below the crease
// angle the edge's vertices are shared, above it they are split.
TEST(AssembleMesh, SplitsVerticesOnlyAtCreases) {
    struct Case {
        float foldDegrees;
        uint32_t vertices;
    };
    for (const Case c : {Case{20.0f, 4u}, Case{49.0f, 4u}, Case{60.0f, 6u}, Case{90.0f, 6u}}) {
        const float a = c.foldDegrees * 3.14159265f / 180.0f;
        const P3 e0{0, 0, 0}, e1{0, 1, 0}, left{-1, 0, 0};
        const P3 right{std::cos(a), 0, std::sin(a)};
        AeroplanePart part{"fold", {}};
        // Same texture coordinates on the shared edge, so only normals can split it.
        part.triangles.push_back({{{e0, 0, 0}, {left, 1, 0}, {e1, 0, 1}}});
        part.triangles.push_back({{{e0, 0, 0}, {e1, 0, 1}, {right, 1, 0}}});
        const SceneFileMesh m = assembleMesh({part}, kCreaseDegrees);
        EXPECT_EQ(m.vertexCount(), c.vertices) << c.foldDegrees;
        EXPECT_EQ(m.triangleCount(), 2u);
    }
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

// How unevenly a triangle's texture coordinates stretch the surface: the
// ratio of the larger to the smaller singular value of the map from the
// triangle's plane to (u, v). Where coordinates converge on a point (a pole
// of a body of revolution, a wing tip) strokes fan out and this grows.
double stretchRatio(const SurfaceTriangle& t) {
    const P3 &p0 = t.c[0].p, &p1 = t.c[1].p, &p2 = t.c[2].p;
    const double e1[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
    const double e2[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    if (l1 == 0.0) return 1.0;
    const double a = (e2[0] * e1[0] + e2[1] * e1[1] + e2[2] * e1[2]) / l1;  // e2 along e1
    const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                 cz = e1[0] * e2[1] - e1[1] * e2[0];
    const double b = std::sqrt(cx * cx + cy * cy + cz * cz) / l1;  // e2 across e1
    if (b == 0.0) return 1.0;
    // Local (x, y): e1 = (l1, 0), e2 = (a, b). uv = J (x, y).
    const double du1 = double(t.c[1].u) - t.c[0].u, dv1 = double(t.c[1].v) - t.c[0].v;
    const double du2 = double(t.c[2].u) - t.c[0].u, dv2 = double(t.c[2].v) - t.c[0].v;
    const double j11 = du1 / l1, j21 = dv1 / l1;
    const double j12 = (du2 - a * j11) / b, j22 = (dv2 - a * j21) / b;
    const double s = j11 * j11 + j12 * j12 + j21 * j21 + j22 * j22;
    const double det = std::fabs(j11 * j22 - j12 * j21);
    const double disc = std::sqrt(std::max(0.0, s * s - 4.0 * det * det));
    const double big = std::sqrt((s + disc) / 2.0), small = std::sqrt(std::max(0.0, (s - disc) / 2.0));
    return small > 0.0 ? big / small : 1e9;
}

TEST(Aeroplane, TextureCoordinatesDoNotConvergeAtNoseSpinnerCanopyOrTips) {
    for (const AeroplanePart& part : built().parts) {
        if (part.name.find("tyre") != std::string::npos) continue;
        size_t fanned = 0;
        double worst = 0.0;
        for (const SurfaceTriangle& t : part.triangles) {
            const double r = stretchRatio(t);
            worst = std::max(worst, r);
            if (r > 3.0) ++fanned;
        }
        EXPECT_LE(fanned, part.triangles.size() / 50) << part.name << " (worst stretch " << worst << ")";
    }
}

}  // namespace
}  // namespace nv
