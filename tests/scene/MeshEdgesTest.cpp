#include "scene/MeshEdges.h"

#include "material/Shader.h"
#include "resources/VertexArrayMemory.h"
#include "scene/Mesh.h"
#include "tests/scene/SceneTestSupport.h"

#include <algorithm>
#include <cmath>
#include <set>

using glrec::fmt;
using nv::MeshEdge;
using nv::MeshEdges;
using nv::OutlineEdges;
using nv::Vec4;

namespace {

struct Geometry {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    uint32_t vertices() const { return static_cast<uint32_t>(positions.size() / 3); }
    uint32_t triangles() const { return static_cast<uint32_t>(indices.size() / 3); }
};

// The cube from -1 to 1, wound counter-clockwise seen from outside. Split:
// every face has four vertices of its own, as a mesh with flat normals does.
Geometry cube(bool split) {
    const float corner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const uint32_t face[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {5, 1, 2, 6},
                                 {0, 4, 7, 3}, {7, 6, 2, 3}, {0, 1, 5, 4}};  // +z -z +x -x +y -y
    Geometry g;
    if (!split)
        for (const auto& c : corner) g.positions.insert(g.positions.end(), c, c + 3);
    for (const auto& f : face) {
        uint32_t v[4];
        for (int i = 0; i < 4; ++i) {
            if (split) {
                v[i] = g.vertices();
                g.positions.insert(g.positions.end(), corner[f[i]], corner[f[i]] + 3);
            } else {
                v[i] = f[i];
            }
        }
        g.indices.insert(g.indices.end(), {v[0], v[1], v[2], v[0], v[2], v[3]});
    }
    return g;
}

bool build(MeshEdges& edges, const Geometry& g, float crease = nv::kOutlineCreaseDegrees) {
    return edges.build(g.positions, g.vertices(), g.indices, g.triangles(), crease);
}

Vec4 at(const Geometry& g, uint32_t v) {
    return Vec4(g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2], 0);
}

// A cube edge (not a face diagonal) has ends that differ in one coordinate.
bool boxEdge(const Geometry& g, const MeshEdge& e) {
    const Vec4 d = at(g, e.a) - at(g, e.b);
    return (d.x != 0) + (d.y != 0) + (d.z != 0) == 1;
}

// The adjacency as first written: weld by sorting positions, pair sides by
// a stable sort of their welded ends. The literal form the fast build must
// match exactly.
struct OracleEdges {
    std::vector<MeshEdge> edges;
    std::vector<uint32_t> welded;
    std::vector<float> planes;
};

OracleEdges oracleBuild(const Geometry& g, float creaseDegrees = nv::kOutlineCreaseDegrees) {
    struct HalfEdge {
        uint64_t key;
        uint32_t triangle;
        uint8_t side;
        bool rising;
    };
    OracleEdges o;
    const uint32_t vertices = g.vertices(), triangles = g.triangles();
    auto at = [&](uint32_t v, int a) {
        const float f = g.positions[3 * size_t{v} + a];
        return f == 0.0f ? 0.0f : f;
    };
    std::vector<uint32_t> order(vertices);
    for (uint32_t v = 0; v < vertices; ++v) order[v] = v;
    std::sort(order.begin(), order.end(), [&](uint32_t l, uint32_t r) {
        for (int a = 0; a < 3; ++a)
            if (at(l, a) != at(r, a)) return at(l, a) < at(r, a);
        return l < r;
    });
    o.welded.assign(vertices, 0u);
    for (size_t i = 0; i < order.size(); ++i) {
        const uint32_t v = order[i];
        const bool same = i > 0 && at(v, 0) == at(order[i - 1], 0) && at(v, 1) == at(order[i - 1], 1) &&
                          at(v, 2) == at(order[i - 1], 2);
        o.welded[v] = same ? o.welded[order[i - 1]] : v;
    }
    o.planes.assign(4 * size_t{triangles}, 0.0f);
    std::vector<HalfEdge> sides;
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint32_t* c = &g.indices[3 * size_t{t}];
        const Vec4 p0 = ::at(g, c[0]), p1 = ::at(g, c[1]), p2 = ::at(g, c[2]);
        Vec4 n = (p1 - p0).cross(p2 - p0);
        const float length = std::sqrt(n.dot3(n));
        if (!(length > 0.0f) || !std::isfinite(length)) continue;
        n = Vec4(n.x / length, n.y / length, n.z / length, 0.0f);
        float* plane = &o.planes[4 * size_t{t}];
        plane[0] = n.x;
        plane[1] = n.y;
        plane[2] = n.z;
        plane[3] = n.dot3(p0);
        for (uint8_t s = 0; s < 3; ++s) {
            const uint32_t wa = o.welded[c[s]], wb = o.welded[c[(s + 1) % 3]];
            if (wa == wb) continue;
            const uint64_t lo = std::min(wa, wb), hi = std::max(wa, wb);
            sides.push_back({lo << 32 | hi, t, s, wa < wb});
        }
    }
    std::stable_sort(sides.begin(), sides.end(),
                     [](const HalfEdge& l, const HalfEdge& r) { return l.key < r.key; });
    const float creaseCos = std::cos(creaseDegrees * nv::DEG_TO_RAD);
    std::vector<std::pair<uint32_t, bool>> waiting;
    for (size_t i = 0; i < sides.size();) {
        waiting.clear();
        const uint64_t key = sides[i].key;
        for (; i < sides.size() && sides[i].key == key; ++i) {
            const HalfEdge& h = sides[i];
            auto partner = std::find_if(waiting.begin(), waiting.end(),
                                        [&](const std::pair<uint32_t, bool>& w) { return w.second != h.rising; });
            if (partner != waiting.end()) {
                MeshEdge& e = o.edges[partner->first];
                e.second = h.triangle;
                const float* p = &o.planes[4 * size_t{e.first}];
                const float* q = &o.planes[4 * size_t{h.triangle}];
                e.crease = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] < creaseCos;
                waiting.erase(partner);
                continue;
            }
            MeshEdge e;
            e.a = g.indices[3 * size_t{h.triangle} + h.side];
            e.b = g.indices[3 * size_t{h.triangle} + (h.side + 1u) % 3u];
            e.first = h.triangle;
            waiting.push_back({static_cast<uint32_t>(o.edges.size()), h.rising});
            o.edges.push_back(e);
        }
    }
    return o;
}

// A grid of quads on a torus whose seams keep their own vertex copies, some
// triangles flipped, some without area, one edge shared by a fan of 40.
Geometry rough(uint32_t seed, uint32_t n = 12, uint32_t m = 7) {
    Geometry g;
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= m; ++j) {
            const float u = float(i % n) / float(n) * 6.2831853f, v = float(j % m) / float(m) * 6.2831853f;
            const float r = 1.0f + 0.3f * std::cos(v);
            g.positions.insert(g.positions.end(), {r * std::cos(u), 0.3f * std::sin(v), r * std::sin(u)});
        }
    uint32_t x = seed;
    auto rnd = [&] { return (x = x * 1103515245u + 12345u) >> 16; };
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < m; ++j) {
            const uint32_t a = i * (m + 1) + j, b = a + m + 1;
            if (rnd() % 9 == 0) g.indices.insert(g.indices.end(), {a, a + 1, b});  // flipped
            else g.indices.insert(g.indices.end(), {a, b, a + 1});
            if (rnd() % 11 == 0) g.indices.insert(g.indices.end(), {a, a, b});  // no area
            g.indices.insert(g.indices.end(), {a + 1, b, b + 1});
        }
    // A fan on one edge, wound both ways, and -0 against +0.
    const uint32_t base = g.vertices();
    g.positions.insert(g.positions.end(), {0.0f, 5.0f, 0.0f, -0.0f, 6.0f, 0.0f});
    for (uint32_t k = 0; k < 40; ++k) {
        g.positions.insert(g.positions.end(), {std::cos(float(k)), 5.5f, std::sin(float(k))});
        if (k % 3) g.indices.insert(g.indices.end(), {base, base + 1, base + 2 + k});
        else g.indices.insert(g.indices.end(), {base + 1, base, base + 2 + k});
    }
    g.positions.insert(g.positions.end(), {0.0f, 6.0f, 0.0f});  // the same place as base + 1
    g.indices.insert(g.indices.end(), {base + 42, base, base + 3});
    return g;
}


TEST(MeshEdges, CubeHasEighteenClosedEdgesWhetherSplitOrShared) {
    for (bool split : {false, true}) {
        const Geometry g = cube(split);
        MeshEdges edges;
        ASSERT_TRUE(build(edges, g)) << split;
        EXPECT_EQ(g.triangles(), 12u);
        EXPECT_EQ(edges.edges.size(), 18u) << split;
        std::set<uint32_t> distinct(edges.welded.begin(), edges.welded.end());
        EXPECT_EQ(distinct.size(), 8u) << split;
        int boxEdges = 0, creases = 0;
        for (const MeshEdge& e : edges.edges) {
            EXPECT_NE(e.second, MeshEdge::kNoFace) << split;
            EXPECT_NE(e.first, e.second);
            boxEdges += boxEdge(g, e);
            creases += e.crease;
            EXPECT_EQ(e.crease, boxEdge(g, e)) << "only the 90-degree edges are creases";
        }
        EXPECT_EQ(boxEdges, 12);
        EXPECT_EQ(creases, 12);
        EXPECT_TRUE(edges.builtFor(g.vertices(), 12));
        EXPECT_FALSE(edges.builtFor(g.vertices(), 11));
    }
}

TEST(MeshEdges, SilhouetteOfTheCubeFollowsTheEye) {
    const Geometry g = cube(true);
    MeshEdges edges;
    ASSERT_TRUE(build(edges, g));
    struct Case {
        Vec4 eye;
        size_t contours, creases;
        int frontFaces;
    } cases[] = {
        {Vec4(0, 0, 10, 1), 4, 0, 2},  // the +z face alone: its rim
        {Vec4(10, 0.5f, 0.3f, 1), 4, 0, 2},
        {Vec4(10, 10, 10, 1), 6, 3, 6},  // three faces: a hexagon, three creases at the near corner
        {Vec4(-10, 10, 0.5f, 1), 6, 1, 4},
        {Vec4(0, 0, 0, 1), 0, 0, 0},  // inside: every face turns away
    };
    for (const Case& c : cases) {
        OutlineEdges out;
        edges.find(c.eye, out);
        EXPECT_EQ(out.contours.size(), c.contours) << c.eye.x << " " << c.eye.y << " " << c.eye.z;
        EXPECT_EQ(out.creases.size(), c.creases) << c.eye.x << " " << c.eye.y << " " << c.eye.z;
        int front = 0;
        for (uint32_t t = 0; t < 12; ++t) front += edges.faces(t, c.eye);
        EXPECT_EQ(front, c.frontFaces);
        for (uint32_t i : out.contours) {
            const MeshEdge& e = edges.edges[i];
            EXPECT_TRUE(boxEdge(g, e)) << "a face diagonal never bounds the outline";
            EXPECT_NE(edges.faces(e.first, c.eye), edges.faces(e.second, c.eye));
        }
        for (uint32_t i : out.creases) {
            const MeshEdge& e = edges.edges[i];
            EXPECT_TRUE(edges.faces(e.first, c.eye) && edges.faces(e.second, c.eye));
        }
    }
    // From straight ahead the rim is the +z face's four sides.
    OutlineEdges out;
    edges.find(Vec4(0, 0, 10, 1), out);
    for (uint32_t i : out.contours) {
        EXPECT_EQ(at(g, edges.edges[i].a).z, 1.0f);
        EXPECT_EQ(at(g, edges.edges[i].b).z, 1.0f);
    }
}

TEST(MeshEdges, CreaseThresholdPicksTheSharpEdges) {
    // Two triangles folded along x = 0 by the given angle between their normals.
    auto folded = [](float degrees) {
        const float a = degrees * nv::DEG_TO_RAD;
        Geometry g;
        g.positions = {0, 0, 0, 0, 1, 0, -1, 0, 0, std::cos(a), 0, std::sin(a)};
        g.indices = {0, 1, 2, 1, 0, 3};
        return g;
    };
    struct Case {
        float fold, threshold;
        bool crease;
    } cases[] = {
        {30, 50, false}, {60, 50, true},  {49, 50, false},
        {51, 50, true},  {89, 90, false}, {91, 90, true},
    };
    for (const Case& c : cases) {
        MeshEdges edges;
        ASSERT_TRUE(build(edges, folded(c.fold), c.threshold));
        ASSERT_EQ(edges.edges.size(), 5u);
        int creases = 0, shared = 0;
        for (const MeshEdge& e : edges.edges) {
            creases += e.crease;
            shared += e.second != MeshEdge::kNoFace;
        }
        EXPECT_EQ(shared, 1);
        EXPECT_EQ(creases, c.crease ? 1 : 0) << c.fold << " at " << c.threshold;
    }
}

TEST(MeshEdges, OpenEdgesAreContoursFromEitherSide) {
    struct Case {
        const char* what;
        Geometry g;
        size_t edges, open;
    } cases[] = {
        // A square of two triangles: four open sides and a shared diagonal.
        {"square", {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}}, 5, 4},
        // The same with the second triangle wound the other way: nothing pairs.
        {"miswound", {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 3, 2}}, 6, 6},
        // Three triangles on one edge: two pair, the third stays open.
        {"fin", {{0, 0, 0, 0, 1, 0, 1, 0, 0, -1, 0, 0, 0, 0, 1}, {0, 1, 2, 1, 0, 3, 1, 0, 4}}, 8, 7},
        // A triangle without area takes no part.
        {"sliver", {{0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0}, {0, 1, 2, 0, 1, 3}}, 3, 3},
    };
    for (const Case& c : cases) {
        MeshEdges edges;
        ASSERT_TRUE(build(edges, c.g)) << c.what;
        EXPECT_EQ(edges.edges.size(), c.edges) << c.what;
        size_t open = 0;
        for (const MeshEdge& e : edges.edges) open += e.second == MeshEdge::kNoFace;
        EXPECT_EQ(open, c.open) << c.what;
        for (const Vec4& eye : {Vec4(0.3f, 0.4f, 5, 1), Vec4(0.3f, 0.4f, -5, 1)}) {
            OutlineEdges out;
            edges.find(eye, out);
            size_t openFound = 0;
            for (uint32_t i : out.contours) openFound += edges.edges[i].second == MeshEdge::kNoFace;
            EXPECT_EQ(openFound, c.open) << c.what << " eye z " << eye.z;
        }
    }
}

// Faces whose planes overflow, vanish or are not numbers, among ordinary
// ones, in runs of four as the planes are made.
Geometry extremes() {
    // (A position that is not a number would upset the oracle's sort.)
    const float big = 3e19f, tiny = 1e-30f, huge = 3e38f;
    Geometry g;
    g.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0,  // 0-3: a square
                   big, 0, 0, 0, big, 0, -big, 0, 0,    // 4-6: the normal overflows
                   tiny, 0, 0, 0, tiny, 0,              // 7-8: the normal underflows to 0
                   huge, 0, 0, 0, 0, 1, -0.0f, 0, 0,    // 9-11: with 12, a normal not a number
                   -huge, huge, 0};
    g.indices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 0, 7, 8, 0, 9, 2, 0, 1, 10, 11, 2, 10, 1, 3, 12,
                 2, 3, 12, 0, 2, 10, 9, 12, 2, 0, 10, 1, 5, 4, 0, 3, 2, 0};
    return g;
}

TEST(MeshEdges, BuildMatchesTheSortingOracleExactly) {
    const Geometry cases[] = {cube(true), cube(false), rough(1), rough(2), rough(3), extremes()};
    for (const Geometry& g : cases) {
        MeshEdges edges;
        ASSERT_TRUE(build(edges, g));
        const OracleEdges o = oracleBuild(g);
        EXPECT_EQ(edges.welded, o.welded);
        EXPECT_EQ(edges.planes, o.planes);
        ASSERT_EQ(edges.edges.size(), o.edges.size());
        for (size_t i = 0; i < o.edges.size(); ++i) {
            const MeshEdge &e = edges.edges[i], &f = o.edges[i];
            EXPECT_TRUE(e.a == f.a && e.b == f.b && e.first == f.first && e.second == f.second &&
                        e.crease == f.crease)
                << "edge " << i << " of " << o.edges.size();
        }
    }
}

// Big enough to be built in parts on helper threads: the same as the
// oracle whatever the number of helpers, and a bad index late in the list
// refused by whichever part meets it.
TEST(MeshEdges, BuildInPartsMatchesTheOracle) {
    const Geometry g = rough(7, 400, 150);
    ASSERT_GT(g.triangles(), 100000u);
    const OracleEdges o = oracleBuild(g);
    for (uint32_t helpers : {1u, 2u, 5u}) {
        MeshEdges edges;
        ASSERT_TRUE(edges.build(g.positions, g.vertices(), g.indices, g.triangles(),
                                nv::kOutlineCreaseDegrees, helpers));
        EXPECT_EQ(edges.welded, o.welded) << helpers;
        EXPECT_EQ(edges.planes, o.planes) << helpers;
        ASSERT_EQ(edges.edges.size(), o.edges.size()) << helpers;
        size_t differing = 0;
        for (size_t i = 0; i < o.edges.size(); ++i) {
            const MeshEdge &e = edges.edges[i], &f = o.edges[i];
            differing += !(e.a == f.a && e.b == f.b && e.first == f.first && e.second == f.second &&
                           e.crease == f.crease);
        }
        EXPECT_EQ(differing, 0u) << helpers;
    }
    Geometry bad = g;
    bad.indices[bad.indices.size() - 2] = g.vertices();
    MeshEdges edges;
    EXPECT_FALSE(edges.build(bad.positions, bad.vertices(), bad.indices, bad.triangles(),
                             nv::kOutlineCreaseDegrees, 2));
    EXPECT_TRUE(edges.edges.empty());
    EXPECT_FALSE(edges.builtFor(bad.vertices(), bad.triangles()));
}

TEST(MeshEdges, RefusesIndicesBeyondTheVertices) {
    Geometry g = cube(false);
    MeshEdges edges;
    ASSERT_TRUE(build(edges, g));
    g.indices[7] = 8;
    EXPECT_FALSE(build(edges, g));
    EXPECT_TRUE(edges.edges.empty());
    EXPECT_FALSE(edges.builtFor(8, 12));
    OutlineEdges out;
    edges.find(Vec4(0, 0, 10, 1), out);
    EXPECT_TRUE(out.contours.empty());
    // Counts larger than the arrays.
    g = cube(false);
    EXPECT_FALSE(edges.build(g.positions, 9, g.indices, 12));
    EXPECT_FALSE(edges.build(g.positions, 8, g.indices, 13));
}

TEST(MeshEdges, EyeComesIntoObjectSpace) {
    nv::Matrix4 view;
    view.setLookAt(Vec4(3, 4, 5, 1), Vec4(0, 0, 0, 1));
    nv::Matrix4 turn;
    turn.setRotationY(nv::HALF_PI);
    const nv::Matrix4 model = nv::Matrix4::translation(1, 2, 3).multiply(turn);
    const Vec4 eye = nv::eyeInObjectSpace(view, model);
    // The object point that the model matrix takes to the world eye (3, 4, 5).
    const float world[3] = {model[0] * eye.x + model[1] * eye.y + model[2] * eye.z + model[3],
                            model[4] * eye.x + model[5] * eye.y + model[6] * eye.z + model[7],
                            model[8] * eye.x + model[9] * eye.y + model[10] * eye.z + model[11]};
    EXPECT_NEAR(world[0], 3, 1e-3);
    EXPECT_NEAR(world[1], 4, 1e-3);
    EXPECT_NEAR(world[2], 5, 1e-3);
    const Vec4 plain = nv::eyeInObjectSpace(view, nv::Matrix4());
    EXPECT_NEAR(plain.x, 3, 1e-3);
    EXPECT_NEAR(plain.y, 4, 1e-3);
    EXPECT_NEAR(plain.z, 5, 1e-3);
}

TEST(MeshEdges, JitterIsFixedPerNumberAndSpread) {
    float lo = 1, hi = 0;
    for (uint32_t n = 0; n < 1000; ++n) {
        const float j = nv::outlineJitter(n);
        EXPECT_EQ(j, nv::outlineJitter(n));
        EXPECT_GE(j, 0.0f);
        EXPECT_LT(j, 1.0f);
        lo = std::min(lo, j);
        hi = std::max(hi, j);
    }
    EXPECT_LT(lo, 0.05f);
    EXPECT_GT(hi, 0.95f);
    EXPECT_NE(nv::outlineJitter(1), nv::outlineJitter(2));
}

class MeshOutlines : public scenetest::GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        presentAll(2);
        const Geometry g = cube(true);
        mesh.allocateVertices(g.vertices());
        mesh.allocateTriangles(g.triangles());
        mesh.positions = g.positions;
        mesh.indices = g.indices;
        mesh.reorderVertices();
        mesh.setPosition(0, 0, -20);
        view.setLookAt(Vec4(0, 0, 0, 1), Vec4(0, 0, -20, 1));  // sees the +z face alone
        engine.gl.texture3d_on[1] = true;
    }
    Vec4 eye() const { return Vec4(0, 0, 20, 1); }  // in the cube's space
    nv::Mesh mesh{true};
    nv::Matrix4 view;
};

TEST_F(MeshOutlines, ContoursAndCreasesDrawAsTwoLineBatches) {
    nv::Matrix4 corner;
    corner.setLookAt(Vec4(20, 20, 0, 1), Vec4(0, 0, -20, 1));  // three faces: 6 contours, 3 creases
    nv::OutlineStyle style;
    mesh.drawOutlines(corner, style);
    const std::vector<std::string> draws = glrec::callStrings("glDrawArrays");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0], fmt("glDrawArrays", {GL_LINES, 0, 12}));
    EXPECT_EQ(draws[1], fmt("glDrawArrays", {GL_LINES, 12, 6}));
    const std::vector<std::string> widths = glrec::callStrings("glLineWidth");
    EXPECT_EQ(widths,
              (std::vector<std::string>{fmt("glLineWidth", {style.contourWidth}),
                                        fmt("glLineWidth", {style.creaseWidth}), "glLineWidth(1)"}));
    EXPECT_EQ(engine.frame_polygons, 0);
}

TEST_F(MeshOutlines, LinesAreUnlitUntexturedAndLeaveNoArrayBehind) {
    // Both units' coordinate arrays on, the client unit on the last one.
    engine.gl.texcoord_array_on[0] = engine.gl.texcoord_array_on[1] = true;
    engine.gl.client_active_texture_unit = GL_TEXTURE1_ARB;
    mesh.drawOutlines(view);
    EXPECT_FALSE(engine.gl.texcoord_array_on[0] || engine.gl.texcoord_array_on[1]);
    EXPECT_EQ(engine.currentShader, nullptr);
    EXPECT_EQ(engine.currentProgram, nullptr);
    EXPECT_FALSE(engine.gl.lighting_on);
    EXPECT_FALSE(engine.gl.texture2d_on[0]);
    EXPECT_FALSE(engine.gl.texture3d_on[1]);
    EXPECT_TRUE(engine.gl.depth_test_on);
    EXPECT_EQ(engine.gl.active_texture_unit, static_cast<GLenum>(GL_TEXTURE0_ARB));

    // Every array but the lines' own is off before the draw; colours go after it.
    const std::vector<std::string> all = glrec::callStrings();
    const auto draw = std::find(all.begin(), all.end(), fmt("glDrawArrays", {GL_LINES, 0, 8}));
    ASSERT_NE(draw, all.end());
    for (GLenum array : {GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY}) {
        const std::string off = fmt("glDisableClientState", {static_cast<double>(array)});
        EXPECT_NE(std::find(all.begin(), draw, off), draw) << off;
    }
    EXPECT_EQ(std::count(all.begin(), draw, fmt("glDisableClientState", {GL_TEXTURE_COORD_ARRAY})), 2)
        << "one per texture unit left on";
    EXPECT_NE(std::find(draw, all.end(), fmt("glDisableClientState", {GL_COLOR_ARRAY})), all.end());
    EXPECT_EQ(all.back(), fmt("glDisableClientState", {GL_COLOR_ARRAY}));
}

// Which units' coordinate arrays the recorded calls leave on, replayed as GL
// would: the client state calls act on the client active unit.
std::vector<int> unitsWithCoordinateArrays() {
    std::set<int> on;
    int unit = 0;
    for (const glrec::Call& c : glrec::calls()) {
        if (c.name == "glClientActiveTextureARB") unit = int(std::stoul(c.args[0], nullptr, 16)) - GL_TEXTURE0_ARB;
        const bool coords = !c.args.empty() && c.args[0] == glrec::E(GL_TEXTURE_COORD_ARRAY);
        if (coords && c.name == "glEnableClientState") on.insert(unit);
        if (coords && c.name == "glDisableClientState") on.erase(unit);
    }
    return {on.begin(), on.end()};
}

TEST_F(MeshOutlines, AfterAShadedMeshTheShaderLeavesNoArrayAndTheLinesRepairNothing) {
    nv::Shader shader{"Two"};
    shader.nbstages = 2;
    mesh.shader = &shader;
    glrec::clearCalls();
    mesh.draw();
    EXPECT_EQ(unitsWithCoordinateArrays(), (std::vector<int>{0, 1}));
    shader.unapply();  // what making another shader current does first
    EXPECT_EQ(unitsWithCoordinateArrays(), std::vector<int>{});
    EXPECT_FALSE(engine.gl.texcoord_array_on[0] || engine.gl.texcoord_array_on[1]);

    glrec::clearCalls();
    mesh.drawOutlines(view);
    EXPECT_EQ(glrec::count("glClientActiveTextureARB"), 0);
    EXPECT_EQ(std::count_if(glrec::calls().begin(), glrec::calls().end(),
                            [](const glrec::Call& c) {
                                return c.name == "glDisableClientState" &&
                                       c.args[0] == glrec::E(GL_TEXTURE_COORD_ARRAY);
                            }),
              0);
}

TEST_F(MeshOutlines, EndsMoveTowardsTheEyeAndKeepAStableTone) {
    nv::OutlineStyle style;
    style.pull = 0.01f;
    mesh.drawOutlines(view, style);
    const glrec::Call* vertexPointer = nullptr;
    const glrec::Call* colourPointer = nullptr;
    for (const glrec::Call& c : glrec::calls()) {
        if (c.name == "glVertexPointer") vertexPointer = &c;
        if (c.name == "glColorPointer") colourPointer = &c;
    }
    ASSERT_NE(vertexPointer, nullptr);
    ASSERT_NE(colourPointer, nullptr);
    const float* points = static_cast<const float*>(vertexPointer->ptrs.back());
    const uint8_t* colours = static_cast<const uint8_t*>(colourPointer->ptrs.back());
    std::vector<uint8_t> firstTones;
    for (int i = 0; i < 8; ++i) {
        const float* p = points + 3 * i;
        // On the +z face's rim, 1% of the way to the eye at (0, 0, 20).
        EXPECT_NEAR(std::fabs(p[0]), 0.99f, 1e-5f);
        EXPECT_NEAR(std::fabs(p[1]), 0.99f, 1e-5f);
        EXPECT_NEAR(p[2], 1.0f + 0.01f * 19.0f, 1e-5f);
        const uint8_t* c = colours + 4 * i;
        EXPECT_EQ(c[0], c[1]);
        EXPECT_EQ(c[1], c[2]);
        EXPECT_EQ(c[3], 255);
        EXPECT_NEAR(c[0] / 255.0f, style.grey, style.greySpread + 0.01f);
        firstTones.push_back(c[0]);
    }
    // Another frame from the same eye: the same tones, not new ones.
    mesh.drawOutlines(view, style);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(colours[4 * i], firstTones[static_cast<size_t>(i)]);
    // Ends at one corner share a tone even where the mesh splits the vertex.
    std::set<uint8_t> distinct(firstTones.begin(), firstTones.end());
    EXPECT_LE(distinct.size(), 4u);
    // A darker style gives every end its darker tone at once.
    style.grey = 0.1f;
    style.greySpread = 0.0f;
    mesh.drawOutlines(view, style);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(colours[4 * i], 26);
}

TEST_F(MeshOutlines, LineArraysStepOutsideTheVertexArrayRange) {
    nv::VertexArrayMemory memory;
    memory.location = 1;  // GL-managed: the range would refuse the lines' own arrays
    engine.vam = &memory;
    mesh.drawOutlines(view);
    std::vector<std::string> got;
    for (const std::string& s : glrec::callStrings())
        if (s.find(glrec::E(GL_VERTEX_ARRAY_RANGE_NV)) != std::string::npos ||
            s.rfind("glDrawArrays", 0) == 0)
            got.push_back(s);
    EXPECT_EQ(got, (std::vector<std::string>{fmt("glDisableClientState", {GL_VERTEX_ARRAY_RANGE_NV}),
                                             fmt("glDrawArrays", {GL_LINES, 0, 8}),
                                             fmt("glEnableClientState", {GL_VERTEX_ARRAY_RANGE_NV})}));
    engine.vam = nullptr;
}

TEST_F(MeshOutlines, EdgesFollowRenumberedAndRecentredVertices) {
    // Built off-centre, then recentred: the face planes must move with the positions.
    for (size_t i = 0; i < mesh.positions.size(); i += 3) mesh.positions[i] += 10.0f;
    ASSERT_TRUE(mesh.buildEdges());
    mesh.recentre();
    nv::OutlineEdges out;
    mesh.edges.find(Vec4(0, 0, 20, 1), out);
    EXPECT_EQ(out.contours.size(), 4u);
    // Renumbered vertices: every edge still joins two corners of its triangles.
    std::reverse(mesh.indices.begin(), mesh.indices.end());
    mesh.reorderVertices();
    ASSERT_TRUE(mesh.edges.builtFor(mesh.vertexCount, mesh.triangleCount));
    for (const MeshEdge& e : mesh.edges.edges) {
        const uint32_t* t = &mesh.indices[3 * e.first];
        EXPECT_TRUE((t[0] == e.a || t[1] == e.a || t[2] == e.a) &&
                    (t[0] == e.b || t[1] == e.b || t[2] == e.b));
    }
}

TEST_F(MeshOutlines, IndicesAreCheckedAtTheBuildNotEveryFrame) {
    // The build refuses a bad index; once built, frames draw from the edges
    // alone, so an index spoiled later is never read while drawing.
    mesh.indices[0] = mesh.vertexCount + 5;
    EXPECT_FALSE(mesh.buildEdges());
    mesh.drawOutlines(view);
    EXPECT_EQ(glrec::count("glDrawArrays"), 0);
    mesh.indices[0] = 0;
    ASSERT_TRUE(mesh.buildEdges());
    mesh.indices[1] = mesh.vertexCount + 5;
    glrec::clearCalls();
    mesh.drawOutlines(view);
    EXPECT_EQ(glrec::count("glDrawArrays"), 1);
}

TEST_F(MeshOutlines, MeshesWithoutAdjacencyBuildItAndEmptyMeshesDrawNothing) {
    EXPECT_FALSE(mesh.edges.builtFor(mesh.vertexCount, mesh.triangleCount));
    mesh.drawOutlines(view);
    EXPECT_TRUE(mesh.edges.builtFor(mesh.vertexCount, mesh.triangleCount));
    EXPECT_EQ(glrec::count("glDrawArrays"), 1);

    nv::Mesh empty{true};
    glrec::clearCalls();
    empty.drawOutlines(view);
    EXPECT_TRUE(glrec::calls().empty());

    // Seen from inside, nothing faces the eye and nothing is drawn.
    mesh.setPosition(0, 0, 0);
    glrec::clearCalls();
    mesh.drawOutlines(view);
    EXPECT_EQ(glrec::count("glDrawArrays"), 0);
}

}  // namespace
