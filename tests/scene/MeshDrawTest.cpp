#include "scene/Camera.h"
#include "scene/Mesh.h"

#include "material/Shader.h"
#include "resources/VertexArrayMemory.h"
#include "tests/scene/SceneTestSupport.h"

#include <algorithm>

using glrec::E;
using glrec::fmt;
using nv::Mesh;

namespace {

class MeshDraw : public scenetest::GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        presentAll();
        engine.vam = &memory;  // never allocated: location 0, system memory
        shader.nbstages = 1;
        mesh.allocateVertices(3);
        mesh.allocateTriangles(1);
        mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        mesh.normals = {0, 0, 1, 0, 0, 2, 0, 0, 3};
        mesh.indices = {0, 1, 2};
        mesh.reorderVertices();  // render pointers follow the new arrays
        mesh.shader = &shader;
    }
    std::vector<std::string> calls() const { return glrec::callStrings(); }

    nv::VertexArrayMemory memory;
    nv::Shader shader{"Hatching"};
    Mesh mesh{true};
};

TEST_F(MeshDraw, SystemMemoryDrawIsLockedAndUnlocked) {
    mesh.draw();
    const std::vector<std::string> expected = {
        "glPushMatrix()",
        fmt("glEnableClientState", {GL_NORMAL_ARRAY}),
        fmt("glEnableClientState", {GL_VERTEX_ARRAY}),
        fmt("glNormalPointer", {GL_FLOAT, 12, 0}),
        fmt("glVertexPointer", {3, GL_FLOAT, 12, 0}),
        fmt("glLockArraysEXT", {0, 3}),
        fmt("glMatrixMode", {GL_MATRIX0_ARB}),
        "glLoadTransposeMatrixfARB(ptr)",
        fmt("glMatrixMode", {GL_MODELVIEW}),
        fmt("glEnableClientState", {GL_TEXTURE_COORD_ARRAY}),
        fmt("glTexCoordPointer", {2, GL_FLOAT, 8, 0}),
        "glMultTransposeMatrixfARB(ptr)",
        fmt("glDrawElements", {GL_TRIANGLES, 3, GL_UNSIGNED_INT, 0}),
        "glUnlockArraysEXT()",
        "glPopMatrix()",
    };
    std::vector<std::string> got = calls();
    // The recorder may print fixed-size matrices as vectors; compare by name there.
    for (std::string& s : got)
        if (s.rfind("glLoadTransposeMatrixfARB", 0) == 0 || s.rfind("glMultTransposeMatrixfARB", 0) == 0)
            s = s.substr(0, s.find('(')) + "(ptr)";
    EXPECT_EQ(got, expected);
    const glrec::Call& draw = glrec::calls()[12];
    EXPECT_EQ(draw.ptrs.back(), mesh.indices.data());
    EXPECT_EQ(engine.setShaders, std::vector<nv::Shader*>{&shader});
    EXPECT_EQ(engine.frame_polygons, 1);
}

TEST_F(MeshDraw, SecondStageGeneratingCoordinatesHasNoArray) {
    shader.nbstages = 2;
    shader.stages[1].tcgen_enabled = true;
    engine.gl.texcoord_array_on[1] = true;  // from an earlier mesh
    mesh.draw();
    const std::vector<std::string> texture = glrec::callStrings("glClientActiveTexture");
    ASSERT_EQ(texture.size(), 1u);  // unit 0 is the client unit already
    std::vector<std::string> got;
    for (const std::string& s : calls())
        if (s.find("TEXTURE_COORD") != std::string::npos ||
            s.find(E(GL_TEXTURE_COORD_ARRAY)) != std::string::npos ||
            s.rfind("glClientActiveTexture", 0) == 0 || s.rfind("glActiveTexture", 0) == 0)
            got.push_back(s);
    const std::vector<std::string> expected = {
        fmt("glEnableClientState", {GL_TEXTURE_COORD_ARRAY}),
        fmt("glClientActiveTextureARB", {GL_TEXTURE1_ARB}),
        fmt("glActiveTextureARB", {GL_TEXTURE1_ARB}),
        fmt("glDisableClientState", {GL_TEXTURE_COORD_ARRAY}),
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(engine.gl.active_texture_unit, static_cast<GLenum>(GL_TEXTURE1_ARB));
}

TEST_F(MeshDraw, VertexArrayRangeLocksOnlyArraysOutsideIt) {
    memory.location = 1;
    struct Case {
        bool local;
        std::vector<std::string> around;  // range and lock calls, in order
    } cases[] = {
        {false, {}},
        {true,
         {fmt("glDisableClientState", {GL_VERTEX_ARRAY_RANGE_NV}), fmt("glLockArraysEXT", {0, 3}),
          "glUnlockArraysEXT()", fmt("glEnableClientState", {GL_VERTEX_ARRAY_RANGE_NV})}},
    };
    for (const Case& c : cases) {
        glrec::clearCalls();
        mesh.localArrays = c.local;
        mesh.draw();
        std::vector<std::string> got;
        for (const std::string& s : calls())
            if (s.find("Arrays") != std::string::npos ||
                s.find(E(GL_VERTEX_ARRAY_RANGE_NV)) != std::string::npos)
                got.push_back(s);
        EXPECT_EQ(got, c.around) << c.local;
    }
}

TEST_F(MeshDraw, NormalsOverlayDrawsOneWhiteLinePerVertex) {
    mesh.draw();
    EXPECT_EQ(glrec::count("glBegin"), 0);

    glrec::clearCalls();
    engine.draw_normals = true;
    mesh.draw();
    EXPECT_EQ(glrec::count("glBegin"), 3);
    EXPECT_EQ(glrec::count("glEnd"), 3);
    EXPECT_EQ(glrec::callStrings("glBegin")[0], fmt("glBegin", {GL_LINES}));
    EXPECT_EQ(glrec::callStrings("glColor"), std::vector<std::string>{"glColor3f(1, 1, 1)"});
    const std::vector<std::string> ends = {"glVertex3fv({0, 0, 0})", "glVertex3fv({0, 0, 1})",
                                           "glVertex3fv({1, 0, 0})", "glVertex3fv({1, 0, 2})",
                                           "glVertex3fv({0, 1, 0})", "glVertex3fv({0, 1, 3})"};
    EXPECT_EQ(glrec::callStrings("glVertex3fv"), ends);
    EXPECT_EQ(engine.currentShader, nullptr);
    EXPECT_EQ(engine.currentProgram, nullptr);
    EXPECT_TRUE(engine.gl.lighting_on);
    EXPECT_TRUE(engine.gl.texture2d_on[0]);
    EXPECT_EQ(calls().back(), "glPopMatrix()");
}

TEST_F(MeshDraw, PolygonCountCoversDrawsAndShadowsButNotCulledMeshes) {
    mesh.draw();
    EXPECT_EQ(engine.frame_polygons, 1);

    nv::Light light(GL_LIGHT0);
    light.setPosition(0, 10, 0);
    nv::Plane ground;
    ground.normal = nv::Vec4(0, 1, 0, 0);
    mesh.drawPlanarShadow(ground, light);
    EXPECT_EQ(engine.frame_polygons, 2);
    EXPECT_FALSE(engine.gl.stencil_test_on);
    EXPECT_TRUE(engine.gl.depth_write_on);
    EXPECT_EQ(glrec::count("glLockArraysEXT"), 2);
    EXPECT_EQ(glrec::count("glMultMatrixf"), 1);

    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    nv::Frustum frustum;
    frustum.extractFrom(identity, identity);
    mesh.setPosition(5, 0, 0);  // radius 1 from x = 5: outside the unit cube
    mesh.computeBounds();
    glrec::clearCalls();
    mesh.drawIfVisible(frustum);
    EXPECT_EQ(engine.frame_polygons, 2);
    EXPECT_TRUE(glrec::calls().empty());

    mesh.setPosition(1.5f, 0, 0);  // reaches into the cube
    mesh.drawIfVisible(frustum);
    EXPECT_EQ(engine.frame_polygons, 3);
}

TEST_F(MeshDraw, MissingExtensionsAreNeverCalled) {
    nv::clearExtensionFunctions();
    engine.gl.caps = nv::Capabilities();
    shader.nbstages = 3;  // one texture unit only
    nv::MeshGroup group;
    group.meshes = std::make_unique<Mesh[]>(1);
    group.meshCount = 1;
    Mesh& m = group.meshes[0];
    m.allocateVertices(0);  // no vertex memory: own arrays
    m.shader = &shader;
    group.drawAll();
    for (const std::string& n : names()) {
        EXPECT_EQ(n.find("ARB"), std::string::npos) << n;
        EXPECT_EQ(n.find("EXT"), std::string::npos) << n;
    }
    EXPECT_EQ(glrec::count("glMultMatrixf"), 1);
    EXPECT_EQ(glrec::count("glTexCoordPointer"), 1);

    group.forgetShader(&shader);
    EXPECT_EQ(m.shader, nullptr);
    group.drawAll();
    EXPECT_EQ(engine.setShaders.back(), nullptr);
}

}  // namespace
