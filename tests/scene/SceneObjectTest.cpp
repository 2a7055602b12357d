/*
 * Checks how lights and plain scene objects keep their position and name, and which GL calls a
 * light makes. The light tests compare the recorded call list with the expected one, including its
 * order and the calls that cached state makes unnecessary. The object tests need no GL and look
 * straight at the transform and the name buffer.
 */
#include "scene/SceneObject.h"

#include "tests/scene/SceneTestSupport.h"

#include <cstring>

using nv::Light;
using nv::Vec4;

namespace {

// Draws nothing, so only the inherited transform and name handling is under test.
class Plain : public nv::SceneObject {
public:
    void draw() override {}
};

class LightTest : public scenetest::GlFixture {};

TEST_F(LightTest, ApplySendsTheDefaultsThenEnables) {
    Light light(GL_LIGHT0);
    light.apply();
    const std::vector<std::string> expected = {
        "glLightfv(" + glrec::E(GL_LIGHT0) + ", " + glrec::E(GL_AMBIENT) + ", {1, 1, 1, 1})",
        "glLightfv(" + glrec::E(GL_LIGHT0) + ", " + glrec::E(GL_DIFFUSE) + ", {1, 1, 1, 1})",
        "glLightfv(" + glrec::E(GL_LIGHT0) + ", " + glrec::E(GL_SPECULAR) + ", {1, 1, 1, 1})",
        "glLightfv(" + glrec::E(GL_LIGHT0) + ", " + glrec::E(GL_POSITION) + ", {0, 0, 0, 1})",
        "glEnable(" + glrec::E(GL_LIGHT0) + ")",
    };
    EXPECT_EQ(glrec::callStrings(), expected);
    // Forgets the first apply, so the counts below belong to the second one alone.
    glrec::clearCalls();
    light.apply();  // every frame: the parameters again, the enable only once
    EXPECT_EQ(glrec::count("glLightfv"), 4);
    EXPECT_EQ(glrec::count("glEnable"), 0);
}

TEST_F(LightTest, DirectionalFlagOnlyChangesW) {
    Light light(GL_LIGHT0);
    light.setPosition(15, 4, 0);
    light.setDirectional(1);
    Vec4 p = light.getPosition();
    EXPECT_EQ(p.x, 15.0f);
    EXPECT_EQ(p.y, 4.0f);
    EXPECT_EQ(p.w, 0.0f);
    light.setDirectional(0);
    EXPECT_EQ(light.getPosition().w, 1.0f);
    // The w of 5 must not leak into the light: x goes from 15 to 16 while w stays 1.
    light.translate(Vec4(1, 1, 1, 5));
    const Vec4 q = light.getPosition();  // a new vector: assignment would keep p.w
    EXPECT_EQ(q.x, 16.0f);
    EXPECT_EQ(q.w, 1.0f);
    // The light's place is its position, never its transform.
    EXPECT_EQ(light.transform[3], 0.0f);
    EXPECT_EQ(light.transform[7], 0.0f);
}

TEST_F(LightTest, MarkerCubeGoesThroughTheCache) {
    Light light(GL_LIGHT0);
    // The cached flag alone decides whether the disable is sent. Drawing still ends by enabling
    // lighting, so it is on afterwards although it was off before.
    engine.gl.lighting_on = false;  // already off: no disable call
    light.draw();
    EXPECT_EQ(glrec::count("glDisable"), 1);  // GL_TEXTURE_2D only
    EXPECT_EQ(glrec::callStrings("glDisable")[0], "glDisable(" + glrec::E(GL_TEXTURE_2D) + ")");
    // Six faces of four corners each.
    EXPECT_EQ(glrec::count("glVertex3f"), 24);
    EXPECT_EQ(glrec::callStrings("glColor4fv")[0], "glColor4fv({1, 1, 1, 1})");
    const std::vector<std::string> tail = {"glEnd()", "glEnable(" + glrec::E(GL_LIGHTING) + ")",
                                           "glEnable(" + glrec::E(GL_TEXTURE_2D) + ")"};
    const std::vector<std::string> all = glrec::callStrings();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()), tail);
    EXPECT_TRUE(engine.gl.lighting_on);
    EXPECT_TRUE(engine.gl.texture2d_on[0]);
    EXPECT_EQ(glrec::callStrings("glVertex3f")[0], "glVertex3f(0.1, 0.1, 0.1)");
}

TEST(SceneObject, TranslateFollowsOwnAxesSetPositionWritesWorld) {
    Plain o;
    // After a quarter turn about y the object's own x axis points along world -z, so a step of 1
    // along x lands in element 11 as -1.
    o.transform.setRotationY(nv::HALF_PI);
    o.translate(1, 0, 0);
    EXPECT_NEAR(o.transform[3], 0.0f, 1e-6f);
    EXPECT_NEAR(o.transform[7], 0.0f, 1e-6f);
    EXPECT_NEAR(o.transform[11], -1.0f, 1e-6f);
    // Replaces the translation outright: the -1 in z is gone, and the rotation plays no part.
    o.setPosition(1, 0, 0);
    const Vec4 p = o.getPosition();
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(p.w, 0.0f);
    EXPECT_NEAR(o.transform[2], 1.0f, 1e-6f);  // rotation untouched
}

TEST(SceneObject, NamesAreCutAt31) {
    Plain o;
    const std::string longName(40, 'n');
    o.setName(longName.c_str());
    // 31 characters and the terminator are kept of the 40 given.
    EXPECT_EQ(std::strlen(o.name), 31u);
    // A null name clears the previous one.
    o.setName(nullptr);
    EXPECT_STREQ(o.name, "");
}

}  // namespace
