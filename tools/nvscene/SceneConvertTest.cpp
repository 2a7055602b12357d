// nvscene's conversion, checked through the engine's own scene-file reader.
#include "tools/nvscene/SceneConvert.h"

#include "tools/nvscene/ParseCost.h"

#include "material/Shader.h"
#include "scene/Mesh.h"
#include "scene/SceneWriter.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/TempDir.h"
#include "tools/avion/Preview.h"

#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace nv {
namespace {

// A cube of side 2 centred on the origin, its faces wound counterclockwise as seen from outside.
// Each face names its own normal, so a position shared by three faces becomes three vertices: 6
// faces of 4 corners give 24 vertices and, with each quad cut in two, 12 triangles.
const char kCubeObj[] =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 -1\nvn 0 0 1\nvn -1 0 0\nvn 1 0 0\nvn 0 -1 0\nvn 0 1 0\n"
    "f 1/1/1 4/4/1 3/3/1 2/2/1\n"
    "f 5/1/2 6/2/2 7/3/2 8/4/2\n"
    "f 1/1/3 5/2/3 8/3/3 4/4/3\n"
    "f 2/1/4 3/2/4 7/3/4 6/4/4\n"
    "f 1/1/5 2/2/5 6/3/5 5/4/5\n"
    "f 4/1/6 8/2/6 7/3/6 3/4/6\n";

// The same cube with positions and faces only.
const char kBareCubeObj[] =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 5 8 4\nf 2 3 7 6\nf 1 2 6 5\nf 4 8 7 3\n";

// Two meshes in two nodes; the second node moves its mesh by (10, 0, 0).
// One buffer: a triangle's three positions (36 bytes) and its indices (6).
std::string twoMeshGltf() {
    // Both meshes use the same two accessors, so their local data is identical and just the second
    // node's translation tells them apart in world space: x runs from 0 to 1 for the first and
    // from 10 to 11 for the second. The buffer's 44 bytes are 36 of positions, 6 of indices and 2
    // of padding.
    return R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0, 1]}],
  "nodes": [{"mesh": 0, "name": "left"}, {"mesh": 1, "name": "right", "translation": [10, 0, 0]}],
  "meshes": [{"name": "wing", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]},
             {"name": "tail", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
  "buffers": [{"byteLength": 44, "uri": "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIAAAA="}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                  {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                 "min": [0, 0, 0], "max": [1, 1, 0]},
                {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}]
})";
}

// The same model as a binary glTF: the JSON chunk with the buffer's data
// moved into the BIN chunk.
std::string asGlb(std::string json) {
    // Cuts from the comma before the uri up to the closing brace of the buffer object, leaving its
    // byteLength in place. In a binary glTF a first buffer without a uri stands for the BIN chunk.
    // The text must contain a uri: with none, find gives npos and erase throws.
    const size_t uri = json.find(", \"uri\"");
    json.erase(uri, json.find('}', uri) - uri);
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[4] = {0, 1, 2, 0};  // the last one pads to 4 bytes
    std::string bin(reinterpret_cast<const char*>(positions), sizeof positions);
    bin.append(reinterpret_cast<const char*>(indices), sizeof indices);
    while (json.size() % 4) json += ' ';
    // glTF stores its integers low byte first, so the bytes are taken by shifting rather than
    // copied from memory: 44 becomes 2C 00 00 00 on any host.
    auto u32 = [](uint32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
        return b;
    };
    // The file header takes 12 bytes and each chunk's length and type take 8. The JSON has to be
    // padded before this sum, because both the total and the chunk length count the padding; the
    // binary part is 36 + 8 = 44 bytes, already a multiple of 4.
    const uint32_t total =
        12 + 8 + static_cast<uint32_t>(json.size()) + 8 + static_cast<uint32_t>(bin.size());
    // The chunk type BIN ends in a zero byte, which a plain literal would lose when turned into a
    // string; the explicit length of 4 keeps it.
    return "glTF" + u32(2) + u32(total) + u32(static_cast<uint32_t>(json.size())) + "JSON" + json +
           u32(static_cast<uint32_t>(bin.size())) + std::string("BIN\0", 4) + bin;
}

// Shared ground for the conversion tests: a temporary folder for the models, a stand for the
// engine's shader lookup, and two helpers. A typical test writes a model, passes it through
// convert, checks the records directly, then hands them to roundTrip to see that the engine's
// reader gets the same data back.
class Convert : public scenetest::GlFixture {
protected:
    // The base class sets up first, then the shader hook goes in. Whatever name the reader asks
    // for, it gets the one shader object of the fixture, and the name is noted so that a test can
    // check what was asked.
    void SetUp() override {
        GlFixture::SetUp();
        engine.onGetShader = [this](const char* name) {
            shaderNames.emplace_back(name);
            return &shader;
        };
    }

    // A failed conversion is recorded with its message but does not end the test, since gtest's
    // ASSERT macros need a function that returns void. A caller that goes on to index the result
    // should check its size first.
    std::vector<SceneFileMesh> convert(const std::string& file,
                                       const ConvertOptions& o = ConvertOptions()) {
        std::vector<SceneFileMesh> out;
        std::string error;
        EXPECT_TRUE(convertModel(file, o, out, error)) << error;
        return out;
    }

    // Writes the records, reads them with the engine's reader, and checks
    // that every triangle corner reads back with the data written for it.
    void roundTrip(const std::vector<SceneFileMesh>& meshes) {
        // The ASSERT macros here leave just this helper, not the test that called it. They guard
        // the steps that follow: indexing loader.meshes and the vertex arrays makes sense after
        // the counts have matched.
        ASSERT_TRUE(writeSceneFile("out.vxm", meshes));
        MeshLoader loader;
        loader.load("out.vxm", "", "");
        ASSERT_EQ(loader.meshCount, meshes.size());
        for (size_t i = 0; i < meshes.size(); ++i) {
            const SceneFileMesh& w = meshes[i];
            const Mesh& r = loader.meshes[i];
            EXPECT_STREQ(r.name, w.name.c_str());
            EXPECT_EQ(r.shader, &shader);
            ASSERT_EQ(r.triangleCount, w.triangleCount());
            ASSERT_EQ(r.vertexCount, w.vertexCount());
            // Elements 3, 7 and 11 of the transform are the last column of a matrix stored by
            // rows, which holds the translation; it must equal the position written for the
            // record.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(r.transform[3 + 4 * k], w.position[k]);
            // Corners are compared through both index lists, because the reader may number the
            // vertices differently. Corner c of the written record and corner c of the one read
            // may have different indices a and b, but must lead to the same data, in the same
            // triangle order.
            for (size_t c = 0; c < w.indices.size(); ++c) {
                const uint32_t a = w.indices[c], b = r.indices[c];
                for (int k = 0; k < 3; ++k) {
                    // The comparison is exact: writing and reading must not change a coordinate by
                    // even one rounding step.
                    ASSERT_EQ(r.positions[3 * b + k], w.positions[3 * a + k]);
                    ASSERT_EQ(r.normals[3 * b + k], w.normals[3 * a + k]);
                }
                for (int k = 0; k < 2; ++k) ASSERT_EQ(r.texCoords[2 * b + k], w.texCoords[2 * a + k]);
            }
        }
    }

    TempDir dir;
    // One object serves for every shader name, so roundTrip can check by address that a record got
    // what the hook returned. Whether the right name was asked for shows in shaderNames alone.
    Shader shader{"Hatching"};
    std::vector<std::string> shaderNames;
};

TEST_F(Convert, CubeObjKeepsItsNormalsAndTextureCoordinates) {
    dir.write("cube.obj", kCubeObj);
    ConvertOptions o;
    // The default projection would replace the file's coordinates, so this test has to ask for
    // them.
    o.projection = UvProjection::File;
    const std::vector<SceneFileMesh> m = convert("cube.obj", o);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].name, "cube");
    EXPECT_EQ(m[0].shader, "Hatching");
    EXPECT_EQ(m[0].triangleCount(), 12u);
    EXPECT_EQ(m[0].vertexCount(), 24u);  // four corners per face
    for (size_t v = 0; v < m[0].vertexCount(); ++v) {
        const float* n = &m[0].normals[3 * v];
        // Along an axis, as in (0, 0, -1), the absolute components add up to 1. A unit normal
        // smoothed over a cube corner would give 3 / sqrt(3), about 1.73, so this catches normals
        // that were averaged instead of kept.
        EXPECT_FLOAT_EQ(std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]), 1.0f);
        EXPECT_TRUE(m[0].texCoords[2 * v] == 0.0f || m[0].texCoords[2 * v] == 1.0f);
    }
    roundTrip(m);
    // The whole list is compared, so the reader must have asked exactly once, for the single
    // record's shader.
    EXPECT_EQ(shaderNames, std::vector<std::string>{"Hatching"});
}

TEST_F(Convert, GltfWithTwoMeshesMergedOrSeparate) {
    dir.write("two.gltf", twoMeshGltf());
    dir.write("two.glb", asGlb(twoMeshGltf()));
    // Text and binary glTF give the same records.
    const std::vector<SceneFileMesh> binary = convert("two.glb");
    ASSERT_EQ(binary.size(), 1u);
    const std::vector<SceneFileMesh> merged = convert("two.gltf");
    ASSERT_EQ(merged.size(), 1u);
    // Exact equality is fair here because both files carry the same floats; they differ just in
    // where the buffer lies, in a data uri or in the BIN chunk.
    EXPECT_EQ(binary[0].positions, merged[0].positions);
    EXPECT_EQ(binary[0].indices, merged[0].indices);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].name, "two");
    EXPECT_EQ(merged[0].triangleCount(), 2u);
    EXPECT_EQ(merged[0].vertexCount(), 6u);
    // The second copy stands where its node put it.
    float maxX = -1e9f;
    for (size_t v = 0; v < 6; ++v) maxX = std::max(maxX, merged[0].positions[3 * v]);
    // The triangle reaches x = 1 in its own space and the second node adds 10. A merge that
    // ignored node transforms would give 1.
    EXPECT_FLOAT_EQ(maxX, 11.0f);
    roundTrip(merged);

    ConvertOptions o;
    // Unmerged, the records take the names of the meshes, wing and tail, not those of the nodes,
    // left and right, and the shader option applies to both.
    o.merge = false;
    o.shader = "Pencil";
    const std::vector<SceneFileMesh> separate = convert("two.gltf", o);
    ASSERT_EQ(separate.size(), 2u);
    EXPECT_EQ(separate[0].name, "wing");
    EXPECT_EQ(separate[1].name, "tail");
    EXPECT_EQ(separate[1].shader, "Pencil");
    // The translation is worked into the vertex data itself: the first corner, at x = 0 in the
    // mesh, is stored at 10.
    EXPECT_FLOAT_EQ(separate[1].positions[0], 10.0f);
    roundTrip(separate);
}

TEST_F(Convert, MissingNormalsFollowTheCreaseAngle) {
    dir.write("bare.obj", kBareCubeObj);
    struct Case {
        float crease;
        float expectedAbsComponent;  // of every normal: flat faces 1 or 0, smooth corners 1/sqrt(3)
    };
    // Neighbouring faces of a cube meet at 90 degrees. A crease angle of 50 lies below that, so
    // edges stay sharp and each normal lies along an axis; 100 lies above it, so the three faces
    // at a corner are averaged to (1, 1, 1) / sqrt(3), whose largest component is about 0.577.
    for (const Case& c : {Case{50.0f, 1.0f}, Case{100.0f, 1.0f / std::sqrt(3.0f)}}) {
        SCOPED_TRACE(c.crease);
        ConvertOptions o;
        o.creaseDegrees = c.crease;
        const std::vector<SceneFileMesh> m = convert("bare.obj", o);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].triangleCount(), 12u);
        for (size_t v = 0; v < m[0].vertexCount(); ++v) {
            const float* n = &m[0].normals[3 * v];
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f);
            float largest = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
            EXPECT_NEAR(largest, c.expectedAbsComponent, 1e-5f);
        }
        // Faces point outwards: the normal agrees with the position's direction.
        for (size_t v = 0; v < m[0].vertexCount(); ++v) {
            const float* n = &m[0].normals[3 * v];
            const float* p = &m[0].positions[3 * v];
            // For a cube about the origin the vertex position itself points outwards, so a flipped
            // normal gives a negative product. At corner (1, 1, 1) the flat normals give 1 and the
            // smooth one sqrt(3).
            EXPECT_GT(n[0] * p[0] + n[1] * p[1] + n[2] * p[2], 0.0f);
        }
        roundTrip(m);
    }
}

// The bare cube as a binary STL whose facet normals are all zero, as some
// exporters write them.
std::string zeroNormalStl() {
    // Binary STL is an 80-byte header, a 32-bit facet count, then 50 bytes per facet: a normal,
    // three corners and a 16-bit attribute. Twelve facets make 84 + 12 * 50 = 684 bytes.
    const float v[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    // The same faces in the same winding as in the bare OBJ cube, with indices counted from 0
    // instead of 1. The winding matters, as it is what tells the outside once the normals are
    // discarded.
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}};
    // The header is filled with spaces so that it does not begin with \"solid\", the word that
    // opens a text STL.
    std::string out(80, ' ');
    const uint32_t count = 12;
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& q : quads)
        for (int half = 0; half < 2; ++half) {
            const float zero[3] = {0, 0, 0};
            out.append(reinterpret_cast<const char*>(zero), 12);
            // Cuts the quad into two triangles that share corner q[0]: half 0 gives corners 0, 1,
            // 2 and half 1 gives 0, 2, 3. Both keep the quad's winding.
            for (int c : {q[0], q[1 + half], q[2 + half]}) out.append(reinterpret_cast<const char*>(v[c]), 12);
            out.append(2, '\0');
        }
    return out;
}

TEST_F(Convert, ZeroOrNonFiniteNormalsCountAsMissing) {
    dir.write("zero.stl", zeroNormalStl());
    // The cube whose file normals are zero, not a number or infinite.
    const std::string bad =
        std::string(kBareCubeObj).substr(0, std::string(kBareCubeObj).find("f ")) +
        "vn 0 0 0\nvn nan 0 1\nvn inf 0 0\n"
        "f 1//1 4//2 3//3 2//1\nf 5//2 6//3 7//1 8//2\nf 1//3 5//1 8//2 4//3\n"
        "f 2//1 3//2 7//3 6//1\nf 1//2 2//3 6//1 5//2\nf 4//3 8//1 7//2 3//3\n";
    dir.write("bad.obj", bad);
    // The two files reach the same result from different starts: the STL repeats its corners for
    // every facet and has one zero normal per facet, while the OBJ shares positions and mixes the
    // three kinds of bad normal within a face.
    for (const char* file : {"zero.stl", "bad.obj"}) {
        SCOPED_TRACE(file);
        const std::vector<SceneFileMesh> m = convert(file);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].triangleCount(), 12u);
        // Generated: unit length, flat faces (crease 50), pointing outwards.
        for (size_t v = 0; v < m[0].vertexCount(); ++v) {
            const float* n = &m[0].normals[3 * v];
            const float* p = &m[0].positions[3 * v];
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f);
            EXPECT_NEAR(std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])}), 1.0f, 1e-5f);
            EXPECT_GT(n[0] * p[0] + n[1] * p[1] + n[2] * p[2], 0.0f);
        }
        roundTrip(m);
    }
}

TEST_F(Convert, MissingTextureCoordinatesAreProjectedInWorldLengths) {
    dir.write("bare.obj", kBareCubeObj);
    ConvertOptions o;
    o.projection = UvProjection::Box;
    o.uvScale = 2.0f;
    const std::vector<SceneFileMesh> box = convert("bare.obj", o);
    ASSERT_EQ(box.size(), 1u);
    // Box projection: each face maps its two in-plane coordinates, scaled.
    EXPECT_EQ(box[0].vertexCount(), 24u);
    for (size_t v = 0; v < box[0].vertexCount(); ++v) {
        const float* p = &box[0].positions[3 * v];
        const float* n = &box[0].normals[3 * v];
        const float u = box[0].texCoords[2 * v], t = box[0].texCoords[2 * v + 1];
        // The normal's main axis picks the plane, and opposite faces use the same formula, without
        // mirroring. On the face at x = 1, corner (1, 1, -1) gets u = 2 * -1 = -2 and v = 2 * 1 =
        // 2. Exact comparison works because doubling a float does not round.
        if (std::fabs(n[0]) > 0.5f) {
            EXPECT_EQ(u, 2 * p[2]);
            EXPECT_EQ(t, 2 * p[1]);
        } else if (std::fabs(n[1]) > 0.5f) {
            EXPECT_EQ(u, 2 * p[0]);
            EXPECT_EQ(t, 2 * p[2]);
        } else {
            EXPECT_EQ(u, 2 * p[0]);
            EXPECT_EQ(t, 2 * p[1]);
        }
    }
    roundTrip(box);

    // Cylinder: once around at the outer radius (1 here) is 2 pi world
    // units; v is the height.
    o.projection = UvProjection::Cylinder;
    o.uvScale = 1.0f;
    const std::vector<SceneFileMesh> cyl = convert("bare.obj", o);
    float lo = 1e9f, hi = -1e9f;
    for (size_t v = 0; v < cyl[0].vertexCount(); ++v) {
        lo = std::min(lo, cyl[0].texCoords[2 * v]);
        hi = std::max(hi, cyl[0].texCoords[2 * v]);
        EXPECT_EQ(cyl[0].texCoords[2 * v + 1], cyl[0].positions[3 * v + 1]);
    }
    // The cube's corners stand at four angles 90 degrees apart, which alone cover 270 degrees. The
    // span reaches a full turn because a corner at the seam is stored twice, with values of u one
    // turn apart.
    EXPECT_NEAR(hi - lo, 2.0f * 3.14159265f, 1e-4f);
    // No face spans the seam backwards: its corners lie within half a turn.
    for (size_t f = 0; f < cyl[0].triangleCount(); ++f) {
        float a = 1e9f, b = -1e9f;
        for (int k = 0; k < 3; ++k) {
            const float u = cyl[0].texCoords[2 * cyl[0].indices[3 * f + k]];
            a = std::min(a, u);
            b = std::max(b, u);
        }
        // A side triangle covers a quarter turn and a triangle of the top or bottom, with three
        // neighbouring corners, half a turn. Without the copies at the seam, a side face between
        // +135 and -135 degrees would run back through 270 degrees, about 4.71, and fail.
        EXPECT_LE(b - a, 3.14159265f);
    }
    roundTrip(cyl);
}

// Texture units per world unit along the two directions of a triangle's
// map, and whether they are square (u across v at the same rate).
void expectEvenMap(const SceneFileMesh& m, float scale) {
    // For each triangle, takes the two edges from its first corner in space (e) and in the texture
    // (d) and compares their dot products. With scale 3 an edge of length 2 must map to length 6,
    // so 36 = 9 * 4. A mirrored map passes too, since mirroring keeps lengths and angles.
    for (size_t f = 0; f < m.triangleCount(); ++f) {
        const uint32_t* i = &m.indices[3 * f];
        float e[2][3], d[2][2];
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 3; ++c)
                e[k][c] = m.positions[3 * i[k + 1] + c] - m.positions[3 * i[0] + c];
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 2; ++c)
                d[k][c] = m.texCoords[2 * i[k + 1] + c] - m.texCoords[2 * i[0] + c];
        // Lengths and dot products are kept by a similarity of ratio scale.
        auto dot3 = [](const float* a, const float* b) {
            return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        };
        auto dot2 = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1]; };
        // Equal a and b compare the length of an edge; different ones compare the angle between
        // the two edges. Lengths alone would let a sheared map through.
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                EXPECT_NEAR(dot2(d[a], d[b]), scale * scale * dot3(e[a], e[b]), 1e-3f)
                    << "triangle " << f;
    }
}

TEST_F(Convert, TextureCoordinatesFollowTheSurfaceUnlessTheFilesAreAskedFor) {
    dir.write("cube.obj", kCubeObj);
    dir.write("bare.obj", kBareCubeObj);
    struct Case {
        const char* file;
        UvProjection mode;
        bool scaleGiven;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        // The cube's own coordinates (0 to 1 over a side of 2) are replaced.
        {"cube.obj",
         UvProjection::Field,
         false,
         {"the file's texture coordinates are replaced (--uv file keeps them)"}},
        {"bare.obj", UvProjection::Field, true, {}},
        {"bare.obj",
         UvProjection::File,
         false,
         {"mesh 'defaultobject' has no texture coordinates of its own: they follow the surface instead"}},
        {"cube.obj",
         UvProjection::File,
         true,
         {"--uv-scale does not apply to the texture coordinates mesh 'defaultobject' brings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ConvertOptions o;
        o.projection = c.mode;
        // The scale is 3 in every case, while the flag saying that the user asked for it varies.
        // The flag decides about notes, not about the scaling: bare.obj in File mode has it unset
        // and must still come out at 3 units per world unit.
        o.uvScale = 3.0f;
        o.uvScaleGiven = c.scaleGiven;
        std::vector<SceneFileMesh> m;
        std::string error;
        ConvertReport report;
        ASSERT_TRUE(convertModel(c.file, o, m, error, &report)) << error;
        // The notes are compared as a whole list, so an unexpected extra note fails, and the case
        // with an empty list demands silence.
        EXPECT_EQ(report.notes, c.notes);
        // The case left out is cube.obj with its own coordinates kept: they run from 0 to 1 over a
        // side of 2, half a unit per world unit, whatever the scale option says.
        if (c.mode == UvProjection::Field || std::string(c.file) == "bare.obj")
            expectEvenMap(m[0], 3.0f);
        roundTrip(m);
    }
}

TEST_F(Convert, FitPlacesTheModelInTheDemonstrationsView) {
    // The target sphere is seen whole: every point on it projects inside
    // the 800 x 600 frame, a margin off the edges.
    const FitTarget target = viewFitTarget();
    const PreviewView view;
    for (int i = 0; i < 26; ++i) {
        float d[3] = {float(i % 3) - 1.0f, float(i / 3 % 3) - 1.0f, float(i / 9 % 3) - 1.0f};
        if (i == 13) continue;  // the centre itself
        const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        float p[3];
        // Dividing by the length l puts the point on the sphere. The direction (-1, -1, -1), for
        // one, has length 1.73 and would otherwise land well outside it.
        for (int k = 0; k < 3; ++k) p[k] = target.centre[k] + d[k] / l * target.radius;
        float x = 0, y = 0;
        ASSERT_TRUE(projectToPixel(view, p, x, y));
        EXPECT_GT(x, 20.0f);
        EXPECT_LT(x, 780.0f);
        EXPECT_GT(y, 20.0f);
        EXPECT_LT(y, 580.0f);
    }
    // A cube, and a long bar far off the origin: centred on the record's
    // position, their half diagonal the target's radius.
    dir.write("cube.obj", kCubeObj);
    // A box of 100 by 3 by 2 starting at x = 1000. Its half diagonal is sqrt(10013) / 2, about
    // 50.03, against 1.73 for the cube, so fitting has to shrink it by a very different factor and
    // bring it back from far away.
    dir.write("bar.obj",
              "v 1000 0 0\nv 1100 0 0\nv 1100 3 0\nv 1000 3 0\nv 1000 0 2\nv 1100 0 2\nv 1100 3 2\n"
              "v 1000 3 2\nf 1 4 3 2\nf 5 6 7 8\nf 1 5 8 4\nf 2 3 7 6\nf 1 2 6 5\nf 4 8 7 3\n");
    for (const char* file : {"cube.obj", "bar.obj"}) {
        SCOPED_TRACE(file);
        ConvertOptions o;
        o.fit = true;
        const std::vector<SceneFileMesh> m = convert(file, o);
        ASSERT_EQ(m.size(), 1u);
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (size_t v = 0; v < m[0].vertexCount(); ++v)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], m[0].positions[3 * v + k]);
                hi[k] = std::max(hi[k], m[0].positions[3 * v + k]);
            }
        float diag = 0;
        for (int k = 0; k < 3; ++k) {
            // A fitted record keeps its vertices centred on its own origin and carries the place
            // in the world in position. Hence the box's low and high ends must cancel out, while
            // position equals the target's centre. The tolerance grows with the radius, as
            // rounding errors do.
            EXPECT_NEAR(lo[k] + hi[k], 0.0f, 1e-4f * target.radius);
            EXPECT_FLOAT_EQ(m[0].position[k], target.centre[k]);
            diag += (hi[k] - lo[k]) * (hi[k] - lo[k]);
        }
        // diag holds the squared diagonal of the box, so half its root is the radius of the
        // bounding sphere, which must match the target.
        EXPECT_NEAR(std::sqrt(diag) * 0.5f, target.radius, 1e-3f * target.radius);
        for (uint32_t v = 0; v < m[0].vertexCount(); ++v) {
            float w[3], x = 0, y = 0;
            // The stored positions are relative to the record, so they are taken to world space
            // before the camera sees them.
            meshVertexToWorld(m[0], v, w);
            ASSERT_TRUE(projectToPixel(view, w, x, y));
            EXPECT_TRUE(x > 0 && x < 800 && y > 0 && y < 600) << x << ", " << y;
        }
        roundTrip(m);
    }
}

TEST_F(Convert, CommonFormatsGiveTheSameTriangle) {
    struct Case {
        const char* file;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"t.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
        {"t.stl",
         "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
         "endfacet\nendsolid t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        dir.write(c.file, c.text);
        const std::vector<SceneFileMesh> m = convert(c.file);
        ASSERT_EQ(m.size(), 1u);
        ASSERT_EQ(m[0].triangleCount(), 1u);
        // A set, because importers may number or order the corners differently; just the three
        // distinct positions have to agree.
        std::set<std::vector<float>> corners;
        for (uint32_t i : m[0].indices)
            corners.insert(
                {m[0].positions[3 * i], m[0].positions[3 * i + 1], m[0].positions[3 * i + 2]});
        EXPECT_EQ(corners, (std::set<std::vector<float>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        // The STL states this normal, while the OBJ and PLY have none and get a generated one. The
        // corners run counterclockwise seen from +z, so all three must agree on (0, 0, 1).
        for (uint32_t i : m[0].indices) EXPECT_FLOAT_EQ(m[0].normals[3 * i + 2], 1.0f);
        roundTrip(m);
    }
}

// The distinct corner positions (rounded, as some formats store doubles or
// turn the axes) and the surface area: the same cube whatever the format's
// vertex order, triangulation or up axis.
std::set<std::vector<long>> cornerPoints(const SceneFileMesh& m) {
    // Positions are rounded to steps of 1/10000: 0.99999 and 1 both become 10000. The cube's
    // coordinates lie at the middle of such a step, so small errors cannot push them into the
    // next. Going through the indices leaves out vertices that no triangle uses.
    std::set<std::vector<long>> out;
    for (uint32_t i : m.indices)
        out.insert({std::lround(m.positions[3 * i] * 1e4), std::lround(m.positions[3 * i + 1] * 1e4),
                    std::lround(m.positions[3 * i + 2] * 1e4)});
    return out;
}

// Adds half the length of the cross product of two edges for each triangle. It complements
// cornerPoints, which cannot notice a missing or doubled face as long as the corners are there.
// The cube of side 2 gives 6 * 4 = 24.
double area(const SceneFileMesh& m) {
    double sum = 0;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const float* a = &m.positions[3 * m.indices[3 * t]];
        const float* b = &m.positions[3 * m.indices[3 * t + 1]];
        const float* c = &m.positions[3 * m.indices[3 * t + 2]];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                     v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2],
                     z = u[0] * v[1] - u[1] * v[0];
        sum += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
    return sum;
}

TEST_F(Convert, TheCubeReadsTheSameFromEveryNamedFormat) {
    dir.write("cube.obj", kCubeObj);
    const std::vector<SceneFileMesh> obj = convert("cube.obj");
    ASSERT_EQ(obj.size(), 1u);
    // Assimp's own writers make the other formats from the OBJ.
    Assimp::Importer importer;
    // No post-processing is asked for, so the exporters get the scene as the importer read it. The
    // importer owns the scene and has to outlive the exports below.
    const aiScene* scene = importer.ReadFile("cube.obj", 0);
    ASSERT_NE(scene, nullptr);
    Assimp::Exporter exporter;
    // These are Assimp's format ids, which can differ from the file extension: glb2 writes a .glb
    // file. The loop below finds the description whose extension the file needs, as the converter
    // is given nothing but the file name.
    for (const char* format : {"collada", "fbxa", "3ds", "glb2", "ply", "stl"}) {
        SCOPED_TRACE(format);
        const aiExportFormatDesc* desc = nullptr;
        for (size_t i = 0; i < exporter.GetExportFormatCount(); ++i)
            if (std::string(exporter.GetExportFormatDescription(i)->id) == format)
                desc = exporter.GetExportFormatDescription(i);
        ASSERT_NE(desc, nullptr);
        const std::string file = std::string("cube.") + desc->fileExtension;
        ASSERT_EQ(exporter.Export(scene, format, file), AI_SUCCESS) << exporter.GetErrorString();
        const std::vector<SceneFileMesh> m = convert(file);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].triangleCount(), 12u);
        EXPECT_EQ(cornerPoints(m[0]), cornerPoints(obj[0]));
        EXPECT_NEAR(area(m[0]), 24.0, 1e-4);
        roundTrip(m);
    }
}

TEST_F(Convert, BrokenOrUnstorableModelsAreRefusedWithAReason) {
    dir.write("broken.gltf", "{ \"asset\": { \"version\": \"2.0\" }, \"meshes\": [ {");
    dir.write("garbage.glb", "glTF\x02\0\0\0 this is not a binary glTF file");
    dir.write("lines.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n");
    dir.write("nan.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n");
    // The coordinates are finite but huge. Squared, 1e30 becomes 1e60, far beyond the float
    // maximum of about 3.4e38, whereas 1e18 squared still fits.
    dir.write("far.obj", "v 0 0 0\nv 1e30 0 0\nv 0 1e30 0\nf 1 2 3\n");
    dir.write("nomesh.gltf", R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
                                 "nodes": [{"name": "empty"}]})");
    // One triangle whose corners coincide. It counts as a triangle, so it is refused for having no
    // area, unlike lines.obj, which has no triangles to begin with.
    dir.write("point.obj", "v 0 0 0\nf 1 1 1\n");
    dir.write("cube.obj", kCubeObj);
    ConvertOptions longShader;
    // One character over the limit of 31, for the shader here and the name below.
    longShader.shader = std::string(32, 's');
    ConvertOptions longName;
    // A name given in the options is refused when too long, whereas an overlong mesh name from the
    // file is cut with a note.
    longName.name = std::string(32, 'n');
    struct Case {
        const char* file;
        ConvertOptions options;
        const char* says;  // part of the message
    };
    const std::vector<Case> cases = {
        {"broken.gltf", ConvertOptions(), ""},
        {"garbage.glb", ConvertOptions(), ""},
        {"missing.obj", ConvertOptions(), ""},
        {"lines.obj", ConvertOptions(), "no triangles"},
        {"nan.obj", ConvertOptions(), "not finite"},
        {"far.obj", ConvertOptions(), "coordinates beyond 1e18"},
        {"nomesh.gltf", ConvertOptions(), "the file holds no mesh"},
        {"point.obj", ConvertOptions(), "no area"},
        {"cube.obj", longShader, "1 to 31 characters"},
        {"cube.obj", longName, "longer than 31 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<SceneFileMesh> out;
        std::string error;
        EXPECT_FALSE(convertModel(c.file, c.options, out, error));
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(out.empty());
    }
}

// The two-mesh model with its buffer in a file of the given name.
std::string gltfWithBufferAt(const std::string& uri) {
    std::string json = twoMeshGltf();
    const size_t at = json.find("data:");
    // Swaps the whole data uri, up to its closing quote, for the given one. The buffer's
    // byteLength stays 44, so the file named has to hold that many bytes, as triangleBuffer
    // supplies.
    json.replace(at, json.find('"', at) - at, uri);
    return json;
}

// The buffer that model reads: a triangle's positions and indices.
std::string triangleBuffer() {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[4] = {0, 1, 2, 0};
    return std::string(reinterpret_cast<const char*>(positions), sizeof positions) +
           std::string(reinterpret_cast<const char*>(indices), 8);
}

TEST_F(Convert, AModelReadsOnlyRegularFilesInItsFolder) {
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // What lies outside the model's folder must not reach the scene.
    dir.write("outside/buffer.bin", triangleBuffer());
    dir.write("outside/x.mtl", "newmtl x\nKd 1 0 0\n");
    dir.write("m/inside.bin", triangleBuffer());
    // The path leaves sub again and ends inside the model's folder, so it must be accepted: having
    // .. in a path is not in itself a reason to refuse it.
    dir.write("m/ok.gltf", gltfWithBufferAt("sub/../inside.bin"));
    // Makes the folder sub exist, which the path through sub in ok.gltf and the symlink created
    // below both need.
    dir.write("m/sub/keep", "");
    dir.write("m/climb.gltf", gltfWithBufferAt("../outside/buffer.bin"));
    dir.write("m/absolute.gltf", gltfWithBufferAt(dir.path() + "/outside/buffer.bin"));
    dir.write("m/link.gltf", gltfWithBufferAt("sub/link.bin"));
    // The link lies inside the model's folder but leads out of it, so a check on the written path
    // alone would let it pass; the target is what counts.
    ASSERT_EQ(::symlink((dir.path() + "/outside/buffer.bin").c_str(), "m/sub/link.bin"), 0);
    dir.write("m/loop.gltf", gltfWithBufferAt("loop.bin"));
    ASSERT_EQ(::symlink("loop.bin", "m/loop.bin"), 0);
    dir.write("m/fifo.gltf", gltfWithBufferAt("fifo.bin"));
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. The kind of file has to be found out without such an open, or the import would
    // hang.
    ASSERT_EQ(::mkfifo("m/fifo.bin", 0600), 0);
    dir.write("m/device.gltf", gltfWithBufferAt("/dev/zero"));
    // The triangle could be built without its material, yet a refused material file still fails
    // the whole conversion.
    dir.write("m/mtl.obj", "mtllib ../outside/x.mtl\n" + tri);
    dir.write("m/fifomtl.obj", "mtllib fifo.mtl\n" + tri);
    ASSERT_EQ(::mkfifo("m/fifo.mtl", 0600), 0);
    ASSERT_EQ(::mkfifo("m/model.obj", 0600), 0);
    ASSERT_EQ(::mkdir("m/folder.obj", 0700), 0);
    // Larger than the converter's limit, and sparse: refused before it is read.
    dir.write("m/big.stl", "solid big\n");
    // Extends the file to 257 MiB, one above the limit, without writing data, so it takes next to
    // no disk space.
    ASSERT_EQ(::truncate("m/big.stl", off_t(257) << 20), 0);

    std::vector<SceneFileMesh> out;
    std::string error;
    ASSERT_TRUE(convertModel("m/ok.gltf", ConvertOptions(), out, error)) << error;
    ASSERT_EQ(out.size(), 1u);
    // The messages quote the path as the model writes it, not as it resolves. For absolute.gltf
    // just the end is compared, because the temporary folder's path changes from run to run.
    const struct {
        const char* model;
        const char* says;
    } cases[] = {
        {"m/climb.gltf", "refused '../outside/buffer.bin': outside the model's folder"},
        {"m/absolute.gltf", "/outside/buffer.bin': outside the model's folder"},
        {"m/link.gltf", "refused 'sub/link.bin': outside the model's folder"},
        {"m/loop.gltf", "refused 'loop.bin': symlink loop"},
        {"m/fifo.gltf", "refused 'fifo.bin': a FIFO, not a regular file"},
        {"m/device.gltf", "refused '/dev/zero': outside the model's folder"},
        {"m/mtl.obj", "refused '../outside/x.mtl': outside the model's folder"},
        {"m/fifomtl.obj", "refused 'fifo.mtl': a FIFO, not a regular file"},
        {"m/model.obj", "a FIFO, not a regular file"},
        {"m/folder.obj", "a folder, not a model file"},
        {"m/big.stl", "larger than the converter's limit of 256 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_FALSE(convertModel(c.model, ConvertOptions(), out, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The first round starts with the record that ok.gltf left in out, so this also shows that
        // a failed conversion clears earlier results.
        EXPECT_TRUE(out.empty());
    }
    // A model in memory has no folder: it reads no file at all.
    const std::string climb = gltfWithBufferAt("m/inside.bin");
    EXPECT_FALSE(convertModelFromMemory(climb.data(), climb.size(), "gltf", ConvertOptions(), out, error));
    EXPECT_NE(error.find("refused 'm/inside.bin': a model read from memory reads no other file"),
              std::string::npos)
        << error;
}

// An OFF header may claim any counts; the importer allocates what it claims.
TEST_F(Convert, AModelThatWouldTakeTooMuchMemoryIsRefused) {
    dir.write("huge.off",
              "OFF\n# a billion vertices and faces claimed, three given\n"
              "1000000000 1000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    const std::string text = dir.read("huge.off");
    for (int fromMemory = 0; fromMemory < 2; ++fromMemory) {
        SCOPED_TRACE(fromMemory);
        std::vector<SceneFileMesh> out;
        std::string error;
        const bool ok = fromMemory
                            ? convertModelFromMemory(text.data(), text.size(), "off", ConvertOptions(), out, error)
                            : convertModel("huge.off", ConvertOptions(), out, error);
        EXPECT_FALSE(ok);
        // Searching backwards from position 0 can match just at the start, so this asks that the
        // message begin with these words.
        EXPECT_EQ(error.rfind("out of memory", 0), 0u) << error;
        EXPECT_TRUE(out.empty());
    }
    // The bound is gone after the import: the program allocates as before
    // (the block is not touched, so it costs no memory).
    std::unique_ptr<char[]> large(new char[size_t(3) << 29]);
    EXPECT_NE(large.get(), nullptr);
}

// The text parsers' cost: a copy of the text and a price per JSON value or
// XML element and attribute, counted outside strings; other files cost nothing.
TEST(ParseCost, CountsWhatATreeParserBuilds) {
    // A 12-byte glTF header and an 8-byte chunk header that announces 13 bytes of JSON. The
    // explicit lengths keep the zero bytes in the strings.
    const std::string glbHead = std::string("glTF\2\0\0\0\0\0\0\0", 12) + std::string("\x0d\0\0\0JSON", 8);
    // The JSON figures fit one value per opening bracket, comma and colon outside strings, plus
    // one: {\"a\":[0,0,0]} has 2 + 2 + 1 + 1 = 6, so 13 + 240 = 253. Leading blanks and the byte
    // order mark are not charged, nor is anything past the announced chunk. In the XML case the
    // closing tag counts as an element as well: three at 64 and two attributes at 48.
    const struct {
        std::string text;
        uint64_t cost;
    } cases[] = {
        {R"({"a":[0,0,0]})", 13 + 40 * 6},
        {" \n[1]", 3 + 40 * 2},
        {"\xEF\xBB\xBF{}", 2 + 40 * 2},
        {R"({"a,b:[{\"x,":1})", 16 + 40 * 3},
        {glbHead + R"({"a":[0,0,0]},,,,,,,,[[[[)", 13 + 40 * 6},
        {R"(<a b="1" c="2"><d/></a>)", 23 + 64 * 3 + 48 * 2},
        {"v 0 0 0\nf 1 2 3\n", 0},
        {std::string("solid x\n"), 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        size_t at = 0;
        // Read in pieces of 5 bytes: counting does not depend on where a piece ends.
        const uint64_t cost = estimateParseCost([&](void* b, size_t n) {
            // Takes the smallest of what was asked for, 5 and what is left. At the end that is 0,
            // which tells the estimator that the text is over.
            n = std::min({n, size_t(5), c.text.size() - at});
            std::memcpy(b, c.text.data() + at, n);
            at += n;
            return n;
        });
        EXPECT_EQ(cost, c.cost);
    }
}

// A glTF of thirty million tiny values: small as a file, gigabytes as a tree.
TEST_F(Convert, TextThatWouldParseIntoTooLargeATreeIsRefused) {
    std::string json = gltfWithBufferAt("buffer.bin");
    // Inserts the array before the last closing brace, making it one more member of the top-level
    // object. Each element adds two characters, 60 million bytes in all, which the reserved 60 MiB
    // hold without regrowing; at 40 bytes per value the tree is priced at about 1.2 GB.
    json.insert(json.rfind('}'), ", \"extras\": [0" + std::string("") + [] {
        std::string zeros;
        zeros.reserve(60u << 20);
        for (int i = 0; i < 30000000; ++i) zeros += ",0";
        return zeros;
    }() + "]");
    std::vector<SceneFileMesh> out;
    std::string error;
    EXPECT_FALSE(convertModelFromMemory(json.data(), json.size(), "gltf", ConvertOptions(), out, error));
    // The longer message tells this refusal, made on the estimated price of the text, from an
    // import that ran into the heap bound while allocating.
    EXPECT_EQ(error.rfind("out of memory: parsing the model's text", 0), 0u) << error;
}

TEST_F(Convert, LongMeshNamesAreCutToWhatTheReaderKeeps) {
    std::string gltf = twoMeshGltf();
    const std::string longName(40, 'w');
    // The 6 characters replaced are the word wing and its two quotes, which are put back around
    // the long name.
    gltf.replace(gltf.find("\"wing\""), 6, "\"" + longName + "\"");
    dir.write("two.gltf", gltf);
    ConvertOptions o;
    // A merged record would be named after the file, and the long mesh name would not show in the
    // result.
    o.merge = false;
    std::vector<SceneFileMesh> out;
    std::string error;
    ConvertReport report;
    ASSERT_TRUE(convertModel("two.gltf", o, out, error, &report)) << error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, std::string(31, 'w'));
    // Just the 40-character name is cut, to 31; tail fits as it is and must not cause a second
    // note.
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("cut"), std::string::npos);
    roundTrip(out);
}

}  // namespace
}  // namespace nv
