#include "scene/Camera.h"

#include "platform/VirtualKeys.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/PlatformDouble.h"

#include <cmath>

using nv::Camera;
using nv::Frustum;
using nv::Vec4;

namespace {

constexpr int kWidth = 640, kHeight = 480;

class CameraUpdate : public scenetest::GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        platform.install();
        platform.cursorX = kWidth / 2;
        platform.cursorY = kHeight / 2;
    }
    void update(bool active = true) { camera.update(keys, cursor, active, kWidth, kHeight, 1.0f); }

    nv::PlatformDouble platform;
    Camera camera;
    bool keys[256] = {};
    nv::CursorPoint cursor;
};

TEST_F(CameraUpdate, InactiveWindowDoesNothing) {
    keys[nv::vk::Up] = true;
    platform.cursorX = 0;
    update(false);
    EXPECT_EQ(camera.getPosition().z, 0.0f);
    EXPECT_EQ(camera.yaw, 0.0f);
    EXPECT_EQ(platform.cursorX, 0);  // not re-centred
}

TEST_F(CameraUpdate, NoKeyAndCentredCursorKeepsTheTransform) {
    camera.setPosition(5, 5, 5);
    update();
    EXPECT_EQ(camera.transform[3], 0.0f);
    EXPECT_EQ(camera.transform[11], 0.0f);
}

TEST_F(CameraUpdate, UpArrowMovesForwardAndRebuilds) {
    keys[nv::vk::Up] = true;
    update();
    const Vec4 p = camera.getPosition();
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, -1.0f);
    EXPECT_EQ(p.w, 0.0f);
    EXPECT_EQ(camera.transform[11], 1.0f);
}

TEST_F(CameraUpdate, PageUpAndDownCancelButStillRebuild) {
    camera.setPosition(0, 0, 3);
    keys[nv::vk::Prior] = keys[nv::vk::Next] = true;
    update();
    EXPECT_EQ(camera.getPosition().y, 0.0f);
    EXPECT_EQ(camera.transform[11], -3.0f);
}

TEST_F(CameraUpdate, CursorRightTurnsAndIsRecentred) {
    platform.cursorX = kWidth / 2 + 10;
    update();
    EXPECT_NEAR(camera.yaw, 0.02f, 1e-7f);
    EXPECT_EQ(camera.pitch, 0.0f);
    EXPECT_EQ(platform.cursorX, kWidth / 2);
    EXPECT_EQ(platform.cursorY, kHeight / 2);
    EXPECT_NEAR(camera.transform[2], std::sin(0.02f), 1e-6f);
}

TEST(Camera, LookAtLeavesPositionAlone) {
    Camera camera;
    camera.lookAt(Vec4(13.6f, 7.7f, 11.8f, 0), Vec4(0, -2, -5, 0));
    const Vec4 p = camera.getPosition();
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_NEAR(camera.transform[11], -19.30904f, 1e-4f);
}

class CameraApply : public scenetest::GlFixture {};

TEST_F(CameraApply, UsesTheTransposeEntryPointOrAnEquivalent) {
    Camera camera;
    camera.transform[3] = 7.0f;
    presentAll();
    camera.apply();
    camera.restore();
    ASSERT_EQ(names(),
              (std::vector<std::string>{"glPushMatrix", "glMultTransposeMatrixfARB", "glPopMatrix"}));
    EXPECT_EQ(static_cast<const float*>(glrec::calls()[1].ptrs[0])[3], 7.0f);

    glrec::clearCalls();
    engine.gl.caps.supports_transpose_matrix = false;
    camera.apply();
    ASSERT_EQ(names(), (std::vector<std::string>{"glPushMatrix", "glMultMatrixf"}));
    // Column order: the translation sits at 12.
    EXPECT_NE(glrec::calls()[1].args[0].find("7"), std::string::npos);
    EXPECT_EQ(glrec::count("glMultTransposeMatrixfARB"), 0);
}

TEST(Frustum, IdentityMatricesGiveTheUnitCube) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Frustum f;
    f.extractFrom(identity, identity);
    const float n = nv::fastInvSqrt(1.0f);
    const float expected[6][4] = {{-1, 0, 0, 1}, {1, 0, 0, 1},  {0, 1, 0, 1},
                                  {0, -1, 0, 1}, {0, 0, -1, 1}, {0, 0, 1, 1}};
    for (int p = 0; p < 6; ++p)
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(f.planes[p][i], expected[p][i] * n) << p << "," << i;
}

TEST(Frustum, SphereAtMinusRadiusIsInvisible) {
    Frustum f;
    // Only the right plane x < 1 matters; the others accept everything.
    for (auto& p : f.planes) {
        p[0] = p[1] = p[2] = 0.0f;
        p[3] = 100.0f;
    }
    f.planes[Frustum::Right][0] = -1.0f;
    f.planes[Frustum::Right][3] = 1.0f;
    struct Case {
        float x;
        bool visible;
    } cases[] = {{3.0f, false}, {2.999f, true}, {0.0f, true}, {10.0f, false}};
    for (const Case& c : cases) {
        nv::Sphere s;
        s.centre = Vec4(c.x, 0, 0, 0);
        s.radius = 2.0f;
        EXPECT_EQ(f.isSphereVisible(s), c.visible) << c.x;
    }
}

}  // namespace
