#pragma once
// The camera and the view frustum.
//
// Camera's transform is the viewing matrix (rows: right, up, backward axes;
// last column: minus the eye in those axes). Look-at operations write it
// directly; Camera::update steers interactively (arrow keys, Page Up/Down,
// mouse look with the cursor pinned to the window centre) and rebuilds it
// from `position`, `pitch` and `yaw`. Frustum extracts the six clip planes
// of the current GL matrices and tests bounding spheres against them.
#include "scene/SceneObject.h"

#include <cstdint>

namespace nv {

// A screen point the cursor position is read into.
struct CursorPoint {
    int32_t x = 0;
    int32_t y = 0;
};

class Camera : public SceneObject {
public:
    Camera();

    void lookAt(const Vec4& eye, const Vec4& target, const Vec4& up) override;
    void draw() override {}
    // These move `position`, not the transform; the next rebuild uses it.
    void translate(const Vec4& d) override;
    void translate(float x, float y, float z) override;
    void setPosition(const Vec4& p) override;
    void setPosition(float x, float y, float z) override;
    Vec4 getPosition() const override;

    virtual void moveForward(float step);
    virtual void moveBackward(float step);
    virtual void strafeLeft(float step);
    virtual void strafeRight(float step);
    // Nothing happens unless the window is active. Takes the app's Keyboard
    // and GlWindow by shape (keys, isActive, getWidth, getHeight), so the
    // scene does not depend on the app layer for it.
    template <class KeyFlags, class Window>
    void update(const KeyFlags& keyboard, CursorPoint& cursor, const Window& window, float step) {
        update(keyboard.keys, cursor, window.isActive(), window.getWidth(), window.getHeight(), step);
    }
    virtual void lookAtTarget(const Vec4& target);
    virtual void lookAtTarget(float x, float y, float z);
    // Two-argument look-at; `position` is not changed.
    virtual void lookAt(const Vec4& eye, const Vec4& target);

    // The body of update, with the key flags (256, by virtual-key code) and
    // the window's state given directly.
    void update(const bool* keys, CursorPoint& cursor, bool windowActive, int width, int height,
                float step);

    // Push the modelview and multiply the viewing matrix onto it; restore pops.
    void apply();
    void restore();

    Vec4 position;
    float pitch = 0.0f;  // radians about the camera's X axis; positive looks down
    float yaw = 0.0f;    // radians about world Y; positive turns right
};

class Frustum {
public:
    Frustum();
    virtual ~Frustum();

    enum PlaneIndex { Right, Left, Bottom, Top, Far, Near };

    // From the current GL projection and modelview matrices.
    void extract();
    // From two matrices in OpenGL's column order (what glGetFloatv returns).
    void extractFrom(const float projection[16], const float modelview[16]);
    // False as soon as the centre lies at or beyond -radius from one plane.
    bool isSphereVisible(const Sphere& sphere) const;

    // (a, b, c, d); inside when a x + b y + c z + d > 0.
    float planes[6][4];
};

}  // namespace nv
