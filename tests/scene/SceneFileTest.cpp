/*
 * Tests scenes going through the writer and back through the loader. Small quads and a large torus
 * are built in memory, encoded to bytes or a file, optionally packed in an encrypted archive, then
 * loaded and compared with the source or with another load. The fixture hooks the loader to a
 * recording engine: shader requests, console lines and vertex memory all pass through it, so tests
 * clear the lines before a load whose messages they check. Damaged inputs are made by patching
 * encoded bytes at fixed offsets, which ties these tests to the record layout.
 */
#include "scene/Mesh.h"
#include "scene/SceneWriter.h"

#include "archive/RarArchive.h"
#include "archive/RarWriter.h"

#include "material/Shader.h"
#include "resources/MemFile.h"
#include "resources/VertexArrayMemory.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

using nv::MeshLoader;
using nv::SceneFileMesh;

namespace {

// A folded quad: 5 vertices (the last one unused), 2 triangles, already in
// first-use order so that it reads back unchanged.
SceneFileMesh quad(const char* name) {
    SceneFileMesh m;
    m.name = name;
    m.shader = "Hatching";
    // These three values have exact binary forms, so the loaded transform can be compared with
    // plain equality.
    m.position[0] = 1.5f;
    m.position[1] = -2.0f;
    m.position[2] = 0.25f;
    // The unused fifth vertex at (7, 7, 7) is the farthest from the origin, so it alone sets the
    // expected radius: sqrt(49 + 49 + 49) = sqrt(147).
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 7, 7, 7};
    m.texCoords = {0, 0, 1, 0, 0, 1, 1, 1, 0.5f, 0.5f};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0};
    m.indices = {0, 1, 2, 2, 1, 3};
    return m;
}

// Overwrites four bytes, lowest first: 0x80000000 becomes 00 00 00 80. Nothing is checked or
// grown, so at + 4 must not exceed the size of b.
void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class SceneFile : public scenetest::GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        dir = std::make_unique<nv::TempDir>();
        // Any name gets the same shader, and each request is recorded, so a test can see both the
        // names asked for and how often.
        engine.onGetShader = [this](const char* name) {
            shaderNames.emplace_back(name);
            return &shader;
        };
        memory.allocate(1 << 20, 0, 32, 0.0f, 0.0f);
        engine.vam = &memory;
    }
    // Undoes SetUp in reverse order: the directory goes before the base fixture is torn down.
    void TearDown() override {
        dir.reset();
        GlFixture::TearDown();
    }
    // Replaces whatever the file held, so one name can serve many cases; empty input leaves a file
    // of zero bytes. A failed ASSERT here returns from this helper only, and the calling test runs
    // on.
    void writeBytes(const char* file, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen(file, "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
    }
    // Searches every line collected since the last clear, so a line left from an earlier load
    // would match too.
    bool saidSomething(const std::string& part) const {
        for (const std::string& l : engine.lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<nv::TempDir> dir;
    nv::Shader shader{"Hatching"};
    std::vector<std::string> shaderNames;
    nv::VertexArrayMemory memory;
};

TEST_F(SceneFile, WrittenMeshesReadBackUnchanged) {
    const std::vector<SceneFileMesh> meshes = {quad("wing"), quad("tail")};
    ASSERT_TRUE(nv::writeSceneFile("plane.vxm", meshes));
    engine.lines.clear();
    MeshLoader loader;
    loader.load("plane.vxm", "", "");
    ASSERT_EQ(loader.meshCount, 2u);
    EXPECT_EQ(engine.lines.back(), "> 2 mesh loaded from file 'plane.vxm'");
    // The shader is requested once for each mesh, even when both meshes name the same one.
    EXPECT_EQ(shaderNames, (std::vector<std::string>{"Hatching", "Hatching"}));
    for (uint32_t i = 0; i < 2; ++i) {
        const nv::Mesh& m = loader.meshes[i];
        const SceneFileMesh& w = meshes[i];
        EXPECT_STREQ(m.name, w.name.c_str());
        EXPECT_EQ(m.shader, &shader);
        // The position lands in elements 3, 7 and 11, the last column of a matrix stored row by
        // row.
        EXPECT_EQ(m.transform[3], 1.5f);
        EXPECT_EQ(m.transform[7], -2.0f);
        EXPECT_EQ(m.transform[11], 0.25f);
        // Equality with the source arrays holds only because the quad is already in first-use
        // order; otherwise the reader would renumber its vertices.
        EXPECT_EQ(m.positions, w.positions);
        EXPECT_EQ(m.texCoords, w.texCoords);
        EXPECT_EQ(m.normals, w.normals);
        EXPECT_EQ(m.indices, w.indices);
        EXPECT_FALSE(m.localArrays);
        // Render arrays live in the vertex array memory and hold the data.
        EXPECT_GE(reinterpret_cast<uint8_t*>(m.renderPositions), memory.base);
        EXPECT_LT(reinterpret_cast<uint8_t*>(m.renderTexCoords), memory.end);
        EXPECT_EQ(std::memcmp(m.renderNormals, m.normals.data(), 12 * m.vertexCount), 0);
        EXPECT_FLOAT_EQ(m.bounds.radius, std::sqrt(147.0f));
    }
}

// A torus of quads big enough to be loaded in parts, with seams that keep
// their own vertex copies and the triangles in scrambled order, so that the
// vertices are renumbered and welded; some triangles have no area.
SceneFileMesh bigTorus() {
    SceneFileMesh m;
    m.name = "torus";
    m.shader = "Hatching";
    const uint32_t n = 200, k = 180;
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= k; ++j) {
            // The modulo makes the last row and column repeat the angles of the first exactly, so
            // seam copies have identical positions and can be welded. Texture coordinates use the
            // plain i and j and still differ there.
            const float u = float(i % n) / float(n) * 6.2831853f, v = float(j % k) / float(k) * 6.2831853f;
            const float r = 1.0f + 0.3f * std::cos(v);
            m.positions.insert(m.positions.end(), {r * std::cos(u), 0.3f * std::sin(v), r * std::sin(u)});
            m.normals.insert(m.normals.end(), {std::cos(v) * std::cos(u), std::sin(v), std::cos(v) * std::sin(u)});
            m.texCoords.insert(m.texCoords.end(), {float(i) / float(n), float(j) / float(k)});
        }
    std::vector<uint32_t> quads;
    // 7919 shares no factor with 36000, so this visits each quad exactly once in scattered order.
    // The largest product, 35999 * 7919, is about 285 million and fits in 32 bits.
    for (uint32_t q = 0; q < n * k; ++q) quads.push_back((q * 7919u) % (n * k));
    for (uint32_t q : quads) {
        // A quad number counts 180 per row, but a row holds 181 vertices. For q = 181, row 1 and
        // column 1 give a = 181 + 1 = 182, and b = 363 is the same column one row on.
        const uint32_t a = q / k * (k + 1) + q % k, b = a + k + 1;
        m.indices.insert(m.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        // Now and then a triangle without area, whose sides must not count.
        if (q % 97 == 0) m.indices.insert(m.indices.end(), {a, b, a});
    }
    return m;
}

// Edges of two meshes with as many edges that differ in any field.
size_t differingEdges(const nv::Mesh& m, const nv::Mesh& n) {
    size_t differing = 0;
    for (size_t i = 0; i < n.edges.edges.size(); ++i) {
        const nv::MeshEdge &e = m.edges.edges[i], &f = n.edges.edges[i];
        differing +=
            !(e.a == f.a && e.b == f.b && e.first == f.first && e.second == f.second && e.crease == f.crease);
    }
    return differing;
}

// Loaded on helpers, with the memory made while the member is extracted, a
// big mesh is the same as loaded on this thread alone.
TEST_F(SceneFile, BigMeshLoadsTheSameOnHelpers) {
    std::vector<uint8_t> scene, archive;
    ASSERT_TRUE(nv::encodeSceneFile({bigTorus()}, scene));
    ASSERT_TRUE(nv::rar::writeArchive({{"vxm\\torus.vxm", scene}}, "secret", archive));
    std::ofstream("big.rar", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    auto load = [&](uint32_t helpers, bool fromArchive, const char* archiveName = "big.rar") {
        auto loader = std::make_unique<MeshLoader>();
        loader->helpers = helpers;
        if (fromArchive) loader->load("vxm\\torus.vxm", archiveName, "secret");
        else loader->loadBytes(scene.data(), scene.size(), "torus.vxm");
        return loader;
    };
    // The reference for all later comparisons: no helpers, read from the archive.
    const std::unique_ptr<MeshLoader> alone = load(0, true);
    ASSERT_EQ(alone->meshCount, 1u);
    const nv::Mesh& a = alone->meshes[0];
    ASSERT_GT(a.triangleCount, 70000u);
    ASSERT_TRUE(a.edges.builtFor(a.vertexCount, a.triangleCount));
    for (const bool fromArchive : {true, false}) {
        const std::unique_ptr<MeshLoader> helped = load(3, fromArchive);
        ASSERT_EQ(helped->meshCount, 1u) << fromArchive;
        const nv::Mesh& b = helped->meshes[0];
        EXPECT_EQ(b.positions, a.positions) << fromArchive;
        EXPECT_EQ(b.texCoords, a.texCoords) << fromArchive;
        EXPECT_EQ(b.normals, a.normals) << fromArchive;
        EXPECT_EQ(b.indices, a.indices) << fromArchive;
        EXPECT_EQ(b.bounds.radius, a.bounds.radius) << fromArchive;
        // Compares contents rather than pointers, so it holds wherever the render arrays were
        // placed.
        EXPECT_EQ(std::memcmp(b.renderPositions, a.positions.data(), 12 * size_t{a.vertexCount}), 0);
        EXPECT_EQ(b.edges.welded, a.edges.welded) << fromArchive;
        EXPECT_EQ(b.edges.planes, a.edges.planes) << fromArchive;
        ASSERT_EQ(b.edges.edges.size(), a.edges.edges.size()) << fromArchive;
        EXPECT_EQ(differingEdges(b, a), 0u) << fromArchive;
        // One build means the edges made during the load were kept, not made again.
        EXPECT_EQ(b.edges.builds, 1u);
    }
    // A vertex beyond the mesh named by its last triangle: refused on helpers too.
    std::vector<uint8_t> bad = scene;
    // The file ends with the last triangle's third index. Valid indices stop at vertexCount - 1,
    // so this is the smallest bad value. The archive is written from the patched bytes, so its
    // checksum agrees with them and the index check has to refuse the mesh.
    putU32(bad, bad.size() - 4, a.vertexCount);
    std::vector<uint8_t> badArchive;
    ASSERT_TRUE(nv::rar::writeArchive({{"vxm\\torus.vxm", bad}}, "secret", badArchive));
    std::ofstream("bad.rar", std::ios::binary)
        .write(reinterpret_cast<const char*>(badArchive.data()), static_cast<std::streamsize>(badArchive.size()));
    engine.lines.clear();
    const std::unique_ptr<MeshLoader> refused = load(3, true, "bad.rar");
    EXPECT_EQ(refused->meshCount, 0u);
    EXPECT_TRUE(saidSomething("names a vertex beyond its")) << engine.lines.back();
    // Memory made for other counts is left alone, and the read is as before.
    nv::MeshMemory other;
    other.make(a.vertexCount + 1, a.triangleCount, 1);
    nv::MemFile f;
    ASSERT_TRUE(f.assign(scene.data(), scene.size()));
    uint8_t header[nv::kSceneHeaderSize];
    // Mesh::read starts at a record, so the file header must be consumed first.
    ASSERT_TRUE(f.read(header, sizeof header));
    nv::Mesh c;
    c.offerMemory(&other);
    ASSERT_TRUE(c.read(f, nullptr, 1));
    // Still made, so the read did not take the offered memory over.
    EXPECT_TRUE(other.made);
    EXPECT_EQ(c.positions, a.positions);
    EXPECT_EQ(c.edges.edges.size(), a.edges.edges.size());
    // Welded, and half the planes found, ahead from the very bytes read, as
    // while a member is extracted: the same mesh; what other bytes gave is
    // not taken.
    for (const bool sameBytes : {true, false}) {
        nv::MeshMemory ahead;
        ahead.make(a.vertexCount, a.triangleCount, 1);
        nv::MemFile g;
        ASSERT_TRUE(g.assign(scene.data(), scene.size()));
        ASSERT_TRUE(g.read(header, sizeof header));
        // Other bytes: the indices moved on by one, so that triangles without
        // area there have some.
        const size_t positionsAt = nv::kSceneHeaderSize + nv::kSceneRecordFixedSize;
        // Indices follow all the vertex data: 27 + 84 = 111 bytes come before the positions, then
        // 36381 * 32 bytes of vertex arrays, so they start at byte 1164303.
        const size_t indicesFrom = positionsAt + nv::kSceneVertexBytes * size_t{a.vertexCount};
        std::vector<uint8_t> other = scene;
        // The last index moves to the front and the others shift by one place: {i0, i1, ..., iN}
        // becomes {iN, i0, i1, ...}. Each value stays in range and the positions are untouched, so
        // only the planes can differ. This vector hides the MeshMemory of the same name above.
        std::rotate(other.begin() + static_cast<std::ptrdiff_t>(indicesFrom), other.end() - 4, other.end());
        const uint8_t* bytes = sameBytes ? g.data : other.data();
        ahead.weldAhead(bytes + positionsAt);
        // And the planes of the first triangles, in two runs, as their indices come in.
        const uint8_t* indicesAt = bytes + indicesFrom;
        ahead.planesAhead(bytes + positionsAt, indicesAt, 0, 1000);
        // The runs are half-open and meet at 1000, so no triangle is skipped or done twice; the
        // second stops at 36186 of 72372. The first already includes a triangle without area,
        // number 2, {0, 181, 0}.
        ahead.planesAhead(bytes + positionsAt, indicesAt, 1000, a.triangleCount / 2);
        nv::Mesh d;
        d.offerMemory(&ahead);
        ASSERT_TRUE(d.read(g, nullptr, 1));
        EXPECT_EQ(d.indices, a.indices) << sameBytes;
        EXPECT_EQ(d.bounds.radius, a.bounds.radius) << sameBytes;
        EXPECT_EQ(d.edges.welded, a.edges.welded) << sameBytes;
        EXPECT_EQ(d.edges.planes, a.edges.planes) << sameBytes;
        ASSERT_EQ(d.edges.edges.size(), a.edges.edges.size()) << sameBytes;
        EXPECT_EQ(differingEdges(d, a), 0u) << sameBytes;
    }
    // A member whose CRC fails is refused on helpers, wherever its damage
    // lies (in the positions welded while the rest is extracted, or after).
    nv::rar::Archive reader;
    ASSERT_EQ(reader.openMemory(archive.data(), archive.size()), nv::rar::Error::None);
    const size_t data = size_t(reader.members()[0].dataOffset);
    // Counted from the start of the member's data, 200 is past the 111 bytes before the positions
    // and so falls among them, while 100 bytes before the end falls among the indices.
    for (const size_t at : {data + 200, data + scene.size() - 100}) {
        std::vector<uint8_t> damaged = archive;
        // Flips a single bit in a fresh copy, so each pass tests one damaged place alone.
        damaged[at] ^= 0x10;
        std::ofstream("damaged.rar", std::ios::binary)
            .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        const std::unique_ptr<MeshLoader> loaded = load(3, true, "damaged.rar");
        EXPECT_EQ(loaded->meshCount, 0u) << at;
    }
}

TEST_F(SceneFile, ReaderReordersAndKeepsUnusedVertices) {
    SceneFileMesh m = quad("wing");
    // First use runs 3, 0, 4, 1, which become 0, 1, 2, 3; the unused vertex 2 goes last as 4. So
    // (1, 1, 1) is expected first and (0, 1, 0) last.
    m.indices = {3, 0, 4, 4, 0, 1};  // vertex 2 unused
    ASSERT_TRUE(nv::writeSceneFile("r.vxm", {m}));
    MeshLoader loader;
    loader.load("r.vxm", "", "");
    ASSERT_EQ(loader.meshCount, 1u);
    const nv::Mesh& r = loader.meshes[0];
    EXPECT_EQ(r.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(r.vertexCount, 5u);
    EXPECT_EQ(std::vector<float>(r.positions.begin(), r.positions.begin() + 3),
              (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(std::vector<float>(r.positions.end() - 3, r.positions.end()),
              (std::vector<float>{0, 1, 0}));
}

TEST_F(SceneFile, WithoutRoomInVertexMemoryMeshesUseTheirOwnArrays) {
    struct Case {
        // Two ways to lack room: no vertex memory at all, or one of size 64 when the quad's arrays
        // take 5 * 32 = 160 bytes.
        bool noMemory;
        uint32_t size;
    } cases[] = {{true, 0}, {false, 64}};
    ASSERT_TRUE(nv::writeSceneFile("m.vxm", {quad("wing")}));
    for (const Case& c : cases) {
        // Declared before the loader, so it is destroyed after it and outlives the meshes loaded.
        nv::VertexArrayMemory small;
        small.allocate(c.size, 0, 32, 0.0f, 0.0f);
        engine.vam = c.noMemory ? nullptr : &small;
        engine.lines.clear();
        MeshLoader loader;
        loader.load("m.vxm", "", "");
        ASSERT_EQ(loader.meshCount, 1u);
        const nv::Mesh& m = loader.meshes[0];
        EXPECT_TRUE(m.localArrays);
        EXPECT_EQ(m.renderPositions, m.positions.data());
        EXPECT_EQ(m.renderTexCoords, m.texCoords.data());
        EXPECT_TRUE(saidSomething("> mesh 'wing' draws from its own arrays")) << c.size;
        EXPECT_EQ(engine.lines.back(), "> 1 mesh loaded from file 'm.vxm'");
    }
}

TEST_F(SceneFile, MalformedFilesAreRefusedWithAReason) {
    std::vector<uint8_t> good, two;
    ASSERT_TRUE(nv::encodeSceneFile({quad("a")}, good));
    ASSERT_TRUE(nv::encodeSceneFile({quad("a"), quad("b")}, two));
    const size_t rec = nv::kSceneHeaderSize;  // first record
    // Takes the bytes by value, so each case patches its own copy and the good file stays intact.
    auto with = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        putU32(b, at, v);
        return b;
    };
    std::vector<uint8_t> noNul = good;
    // Fills the whole 32-byte name field, leaving no terminator. The mesh still loads, with its
    // name cut to 31 characters.
    std::memset(noNul.data() + rec, 'A', 32);
    std::vector<uint8_t> truncated(good.begin(), good.end() - 4);
    // Each record takes 84 + 160 + 24 = 268 bytes, so losing one byte harms only the second; the
    // first mesh is still loaded and counted.
    std::vector<uint8_t> secondCut(two.begin(), two.end() - 1);

    // Offsets used by the cases: mesh count at 23, and in the record the triangle count at 76 and
    // vertex count at 80. 0x80000000 triangles of 12 bytes would wrap to 0 in 32 bits and seem to
    // fit, so the size must be computed wider.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t loaded;
        const char* said;  // a part of a console line, or null
        const char* firstName = "a";
    } cases[] = {
        {"empty file", {}, 0, "too short for its header"},
        {"header only, count 1", std::vector<uint8_t>(good.begin(), good.begin() + rec), 0,
         "announces 1 meshes"},
        {"count far beyond the file", with(good, 23, 0xFFFFFFFFu), 0, "announces 4294967295 meshes"},
        {"vertex count beyond the file", with(good, rec + 80, 0xFFFFFFFFu), 0,
         "ends before the 4294967295 vertices"},
        {"triangle count that would overflow", with(good, rec + 76, 0x80000000u), 0, "ends before"},
        {"arrays cut short", truncated, 0, "ends before the 5 vertices and 2 triangles of mesh 'a'"},
        {"index equal to the vertex count", with(good, good.size() - 4, 5), 0,
         "names a vertex beyond its 5 vertices"},
        {"second record cut short", secondCut, 1, "mesh 1 refused"},
        {"name without NUL", noNul, 1, nullptr, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        {"zero meshes", with(good, 23, 0), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("bad.vxm", c.bytes);
        engine.lines.clear();
        MeshLoader loader;
        loader.load("bad.vxm", "", "");
        EXPECT_EQ(loader.meshCount, c.loaded);
        // Stops the test before back() is called on an empty list.
        ASSERT_FALSE(engine.lines.empty());
        // The summary line comes last even when meshes were refused, and counts only those kept.
        EXPECT_EQ(engine.lines.back(),
                  "> " + std::to_string(c.loaded) + " mesh loaded from file 'bad.vxm'");
        if (c.said) {
            EXPECT_TRUE(saidSomething(c.said));
            EXPECT_TRUE(saidSomething("'bad.vxm'"));
        }
        if (c.loaded) {
            EXPECT_STREQ(loader.meshes[0].name, c.firstName);
        }
    }
}

TEST_F(SceneFile, MissingFileLoadsNothing) {
    MeshLoader loader;
    loader.load("vxm\\nothing.vxm", "", "");
    EXPECT_EQ(loader.meshCount, 0u);
    EXPECT_TRUE(saidSomething("cannot open scene file 'vxm\\nothing.vxm'"));
    EXPECT_EQ(engine.lines.back(), "> 0 mesh loaded from file 'vxm\\nothing.vxm'");
    // Drawing an empty loader must be harmless and issue no draw call.
    loader.drawAll();
    EXPECT_EQ(glrec::count("glDrawElements"), 0);
}

TEST(SceneWriter, RefusesWhatCouldNotReadBack) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each spoils one
        // thing in an otherwise valid quad, so a refusal can have only that cause.
        void (*spoil)(SceneFileMesh&);
    } cases[] = {
        {"32-character name", [](SceneFileMesh& m) { m.name.assign(32, 'n'); }},
        {"32-character shader", [](SceneFileMesh& m) { m.shader.assign(32, 's'); }},
        {"texture coordinates short", [](SceneFileMesh& m) { m.texCoords.pop_back(); }},
        {"normals short", [](SceneFileMesh& m) { m.normals.resize(3); }},
        {"positions not in threes", [](SceneFileMesh& m) { m.positions.push_back(1); }},
        {"index beyond the vertices", [](SceneFileMesh& m) { m.indices[4] = 5; }},
        {"indices not in threes", [](SceneFileMesh& m) { m.indices.pop_back(); }},
    };
    for (const Case& c : cases) {
        SceneFileMesh m = quad("x");
        c.spoil(m);
        // Starts non-empty so that the check below proves a refusal clears the output, rather than
        // leaving old bytes in it.
        std::vector<uint8_t> out{1, 2, 3};
        std::string problem;
        EXPECT_FALSE(nv::encodeSceneFile({m}, out, &problem)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(nv::encodeSceneFile({quad("x")}, out));
    // 27 + 84 + 160 + 24 = 295 bytes: a vertex takes 12 + 8 + 12 for position, texture coordinates
    // and normal, a triangle three 4-byte indices.
    EXPECT_EQ(out.size(), nv::kSceneHeaderSize + 84u + 32u * 5 + 12u * 2);
    // Past the 27-byte header, two 32-byte names and a 12-byte position put this count at 76.
    // Checking one byte is enough, as the low byte comes first and the count is small.
    EXPECT_EQ(out[76 + 27], 2u);  // triangle count before vertex count
    EXPECT_EQ(out[80 + 27], 5u);
}

}  // namespace
