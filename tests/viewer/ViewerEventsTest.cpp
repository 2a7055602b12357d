#include "viewer/ViewerApp.h"

#include "platform/VirtualKeys.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nv {
namespace {

PlatformEvent event(PlatformEvent::Type type, int code = 0, int x = 0, int y = 0) {
    PlatformEvent e;
    e.type = type;
    e.code = code;
    e.x = x;
    e.y = y;
    return e;
}

struct ViewerEvents : ::testing::Test {
    TempDir dir;
    PlatformDouble platform;
    void SetUp() override {
        glrec::reset();
        platform.install();
    }
};

// The mouse, the wheel, the keys and a drop, as the platform delivers them.
TEST_F(ViewerEvents, MouseWheelKeysAndDropSteerTheView) {
    ViewerOptions o;
    o.model = "m.obj";
    ViewerApp app(o);
    app.sceneRadius = 2.0f;
    app.sceneCentre[1] = 1.0f;
    app.resetView();
    const OrbitView start = app.view;
    EXPECT_FLOAT_EQ(start.target[1], 1.0f);
    EXPECT_FLOAT_EQ(start.distance, framingDistance(2.0f, 800.0f / 600.0f));
    EXPECT_NEAR(start.azimuth, 35.0f * 3.14159265f / 180.0f, 1e-5);

    // Left drag orbits; moving without a button does nothing.
    app.handleEvent(event(PlatformEvent::Type::MouseMove, 0, 10, 10));
    app.handleEvent(event(PlatformEvent::Type::MouseMove, 0, 60, 10));
    EXPECT_FLOAT_EQ(app.view.azimuth, start.azimuth);
    app.handleEvent(event(PlatformEvent::Type::MouseDown, PlatformEvent::Left, 60, 10));
    app.handleEvent(event(PlatformEvent::Type::MouseMove, 0, 110, 30));
    EXPECT_NEAR(app.view.azimuth, start.azimuth - 0.5f, 1e-5);
    EXPECT_NEAR(app.view.elevation, start.elevation + 0.2f, 1e-5);
    // The elevation stops short of the poles.
    app.handleEvent(event(PlatformEvent::Type::MouseMove, 0, 110, 3000));
    EXPECT_LT(app.view.elevation, 1.5708f);
    app.handleEvent(event(PlatformEvent::Type::MouseUp, PlatformEvent::Left, 110, 3000));

    // Right (or middle) drag pans the target; the distance stays.
    const float before[3] = {app.view.target[0], app.view.target[1], app.view.target[2]};
    const float distance = app.view.distance;
    app.handleEvent(event(PlatformEvent::Type::MouseDown, PlatformEvent::Middle, 0, 0));
    app.handleEvent(event(PlatformEvent::Type::MouseMove, 0, 40, 0));
    app.handleEvent(event(PlatformEvent::Type::MouseUp, PlatformEvent::Middle, 40, 0));
    const float moved = std::hypot(app.view.target[0] - before[0], app.view.target[2] - before[2]);
    EXPECT_GT(moved, 0.0f);
    EXPECT_FLOAT_EQ(app.view.target[1], before[1]);  // a sideways drag, along the screen's horizontal
    EXPECT_FLOAT_EQ(app.view.distance, distance);

    // The wheel zooms within bounds.
    app.handleEvent(event(PlatformEvent::Type::Wheel, 0, 0, 1));
    EXPECT_LT(app.view.distance, distance);
    for (int i = 0; i < 200; ++i) app.handleEvent(event(PlatformEvent::Type::Wheel, 0, 0, -1));
    EXPECT_FLOAT_EQ(app.view.distance, 100.0f * app.sceneRadius);

    // F frames (angles kept), R resets everything.
    const float azimuth = app.view.azimuth;
    app.handleEvent(event(PlatformEvent::Type::KeyDown, 'F'));
    EXPECT_FLOAT_EQ(app.view.distance, start.distance);
    EXPECT_FLOAT_EQ(app.view.target[1], 1.0f);
    EXPECT_FLOAT_EQ(app.view.azimuth, azimuth);
    app.handleEvent(event(PlatformEvent::Type::KeyDown, 'R'));
    EXPECT_FLOAT_EQ(app.view.azimuth, start.azimuth);
    EXPECT_FLOAT_EQ(app.view.elevation, start.elevation);

    // O and H toggle; a system key (Alt held) does not.
    app.handleEvent(event(PlatformEvent::Type::KeyDown, 'O'));
    EXPECT_EQ(app.outlines, 0);
    PlatformEvent alt = event(PlatformEvent::Type::KeyDown, 'O');
    alt.systemKey = true;
    app.handleEvent(alt);
    EXPECT_EQ(app.outlines, 0);
    app.handleEvent(event(PlatformEvent::Type::KeyDown, 'H'));
    EXPECT_FALSE(app.overlayShown);

    // A dropped file is loaded at the start of the next frame.
    PlatformEvent drop = event(PlatformEvent::Type::Drop);
    drop.path = "/models/other.glb";
    app.handleEvent(drop);
    EXPECT_EQ(app.pendingModel, "/models/other.glb");
}

TEST_F(ViewerEvents, TheLightCirclesUntilHeld) {
    ViewerOptions o;
    o.model = "m.obj";
    ViewerApp window(o);
    const float a = window.lightAzimuth;
    window.update();
    EXPECT_GT(window.lightAzimuth, a);
    window.holdLight(90.0f, 30.0f);
    const float held = window.lightAzimuth;
    window.update();
    EXPECT_FLOAT_EQ(window.lightAzimuth, held);

    o.output = "x.png";  // a render: the light stays where it was put
    ViewerApp render(o);
    const float r = render.lightAzimuth;
    render.update();
    EXPECT_FLOAT_EQ(render.lightAzimuth, r);
}

TEST(ViewerFraming, TheSphereFitsTheNarrowerSideWithAMargin) {
    const float tall = framingDistance(1.0f, 0.5f), wide = framingDistance(1.0f, 2.0f);
    EXPECT_GT(tall, wide);  // a tall picture is framed by its width
    const float half = 22.5f * 3.14159265f / 180.0f;
    EXPECT_NEAR(std::sin(half) * wide, 1.12f, 1e-4);  // the sphere's silhouette inside the height
    EXPECT_FLOAT_EQ(framingDistance(2.0f, 2.0f), 2.0f * wide);
}

}  // namespace
}  // namespace nv
