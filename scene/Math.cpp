#include "scene/Math.h"

#include <cmath>

namespace nv {

Matrix4 Matrix4::multiply(const Matrix4& other) const {
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += m[4 * i + k] * other.m[4 * k + j];
            r.m[4 * i + j] = sum;
        }
    return r;
}

void Matrix4::setIdentity() {
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void Matrix4::setTranslation(float x, float y, float z) {
    setIdentity();
    m[3] = x;
    m[7] = y;
    m[11] = z;
}

namespace {
void setRows(float* m, float a0, float a1, float a2, float b0, float b1, float b2, float c0, float c1,
             float c2) {
    const float v[16] = {a0, a1, a2, 0.0f, b0, b1, b2, 0.0f, c0, c1, c2, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 16; ++i) m[i] = v[i];
}
}  // namespace

void Matrix4::setRotationX(float a) {
    const float c = std::cos(a), s = std::sin(a);
    setRows(m, 1.0f, 0.0f, 0.0f, 0.0f, c, -s, 0.0f, s, c);
}

void Matrix4::setRotationY(float a) {
    const float c = std::cos(a), s = std::sin(a);
    setRows(m, c, 0.0f, s, 0.0f, 1.0f, 0.0f, -s, 0.0f, c);
}

void Matrix4::setRotationZ(float a) {
    const float c = std::cos(a), s = std::sin(a);
    setRows(m, c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f);
}

void Matrix4::setLookAt(const Vec4& eye, const Vec4& target, const Vec4& up) {
    Vec4 f = eye - target;
    f.normalize();
    Vec4 u(up.x, up.y, up.z, 0.0f);
    u.normalize();
    Vec4 s = u.cross(f);
    u = f.cross(s);  // from s before its normalisation
    s.normalize();
    u.normalize();
    const float row[3][4] = {
        {s.x, s.y, s.z, -s.dot3(eye)}, {u.x, u.y, u.z, -u.dot3(eye)}, {f.x, f.y, f.z, -f.dot3(eye)}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[4 * r + c] = row[r][c];
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

void Matrix4::setLookAt(const Vec4& eye, const Vec4& target) {
    Vec4 d = eye - target;
    d.normalize();
    const float c = d.y;
    Vec4 w;
    // Exact comparison on purpose: only an exactly vertical view takes it.
    if (c == 1.0f || c == -1.0f) {
        w = Vec4(0.0f, 0.0f, -c, 0.0f);
    } else {
        const Vec4 a = Vec4::UNIT_Y.cross(d);
        w = d.cross(a);
        w.normalize();
    }
    w.w = 0.0f;
    setLookAt(eye, target, w);
}

Matrix4 Matrix4::transposed() const {
    Matrix4 t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[4 * c + r] = m[4 * r + c];
    return t;
}

}  // namespace nv
