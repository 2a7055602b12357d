#include "scene/Camera.h"

#include "core/gl.h"
#include "platform/Platform.h"
#include "platform/VirtualKeys.h"
#include "scene/GlMatrix.h"

namespace nv {
namespace {
constexpr float kRadiansPerPixel = 0.002f;
}  // namespace

Camera::Camera() = default;

void Camera::lookAt(const Vec4& eye, const Vec4& target, const Vec4& up) {
    transform.setLookAt(eye, target, up);
}

void Camera::translate(const Vec4& d) { Camera::translate(d.x, d.y, d.z); }

void Camera::translate(float x, float y, float z) {
    position.x += x;
    position.y += y;
    position.z += z;
}

void Camera::setPosition(const Vec4& p) { Camera::setPosition(p.x, p.y, p.z); }

void Camera::setPosition(float x, float y, float z) {
    position.x = x;
    position.y = y;
    position.z = z;
}

Vec4 Camera::getPosition() const { return position; }

void Camera::moveForward(float step) {
    translate(Vec4(-step * transform[8], -step * transform[9], -step * transform[10], 0.0f));
}

void Camera::moveBackward(float step) {
    translate(Vec4(step * transform[8], step * transform[9], step * transform[10], 0.0f));
}

void Camera::strafeLeft(float step) {
    translate(Vec4(-step * transform[0], -step * transform[1], -step * transform[2], 0.0f));
}

void Camera::strafeRight(float step) {
    translate(Vec4(step * transform[0], step * transform[1], step * transform[2], 0.0f));
}

void Camera::update(const bool* keys, CursorPoint& cursor, bool windowActive, int width, int height,
                    float step) {
    if (!windowActive || !keys) return;
    const int32_t centreX = static_cast<int32_t>(width) >> 1;
    const int32_t centreY = static_cast<int32_t>(height) >> 1;

    bool moved = false;
    if (keys[vk::Up]) {
        moveForward(step);
        moved = true;
    }
    if (keys[vk::Down]) {
        moveBackward(step);
        moved = true;
    }
    if (keys[vk::Left]) {
        strafeLeft(step);
        moved = true;
    }
    if (keys[vk::Right]) {
        strafeRight(step);
        moved = true;
    }
    if (keys[vk::Prior]) {
        translate(0.0f, step, 0.0f);
        moved = true;
    }
    if (keys[vk::Next]) {
        translate(0.0f, -step, 0.0f);
        moved = true;
    }

    Platform& p = platform();
    p.getCursorPos(cursor.x, cursor.y);
    pitch += static_cast<float>(centreY - cursor.y) * kRadiansPerPixel;
    p.getCursorPos(cursor.x, cursor.y);
    yaw += static_cast<float>(cursor.x - centreX) * kRadiansPerPixel;
    p.getCursorPos(cursor.x, cursor.y);
    if (cursor.x == centreX && cursor.y == centreY && !moved) return;

    Matrix4 rx, ry;
    rx.setRotationX(pitch);
    ry.setRotationY(yaw);
    transform = rx.multiply(ry).multiply(Matrix4::translation(-position.x, -position.y, -position.z));
    p.setCursorPos(centreX, centreY);
}

void Camera::lookAtTarget(const Vec4& target) { transform.setLookAt(getPosition(), target); }

void Camera::lookAtTarget(float x, float y, float z) { lookAtTarget(Vec4(x, y, z, 0.0f)); }

void Camera::lookAt(const Vec4& eye, const Vec4& target) { transform.setLookAt(eye, target); }

void Camera::apply() {
    glPushMatrix();
    multTransposeMatrix(transform);
}

void Camera::restore() { glPopMatrix(); }

Frustum::Frustum() {
    for (auto& p : planes)
        for (float& v : p) v = 0.0f;
}

Frustum::~Frustum() = default;

void Frustum::extract() {
    float projection[16] = {};
    float modelview[16] = {};
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    extractFrom(projection, modelview);
}

void Frustum::extractFrom(const float projection[16], const float modelview[16]) {
    float c[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += modelview[4 * i + k] * projection[4 * k + j];
            c[4 * i + j] = sum;
        }
    // Column j of the clip matrix against column 3, one plane per sign.
    const struct {
        int column;
        float sign;
    } kRows[6] = {{0, -1.0f}, {0, 1.0f}, {1, 1.0f}, {1, -1.0f}, {2, -1.0f}, {2, 1.0f}};
    for (int p = 0; p < 6; ++p) {
        const int j = kRows[p].column;
        const float s = kRows[p].sign;
        for (int r = 0; r < 4; ++r) planes[p][r] = c[4 * r + 3] + s * c[4 * r + j];
        const float n = fastInvSqrt(planes[p][0] * planes[p][0] + planes[p][1] * planes[p][1] +
                                    planes[p][2] * planes[p][2]);
        for (float& v : planes[p]) v *= n;
    }
}

bool Frustum::isSphereVisible(const Sphere& sphere) const {
    for (const auto& p : planes) {
        const float distance =
            p[0] * sphere.centre.x + p[1] * sphere.centre.y + p[2] * sphere.centre.z + p[3];
        if (distance <= -sphere.radius) return false;
    }
    return true;
}

}  // namespace nv
