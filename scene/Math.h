#pragma once
// The engine's small single-precision linear-algebra kit: Vec4, Matrix4,
// the viewing-matrix builders the camera uses, a sphere and a plane, and the
// angle constants.
//
// Matrix4 is row-major (element (r, c) at 4r + c, translation at 3, 7, 11)
// and multiplies column vectors on the right. Every normalisation uses
// fastInvSqrt (one Newton step), so "unit" vectors are only about unit
// length; that error is part of the behaviour and the tests pin it.
// Nothing here touches OpenGL.
#include <cstdint>
#include <cstring>

namespace nv {

// 1/sqrt(s) for s >= 0 by the bit trick and one Newton step; s = 0 gives a
// large finite number, so normalising a zero vector leaves it zero.
inline float fastInvSqrt(float s) {
    int32_t i;
    std::memcpy(&i, &s, sizeof i);
    // Unsigned arithmetic: the same bits without signed overflow for -0.0.
    const uint32_t bits = 0x5F3759DFu - static_cast<uint32_t>(i >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof y);
    return y * (1.5f - 0.5f * s * y * y);
}

constexpr float PI = 3.1415927f;
constexpr float TWO_PI = PI + PI;
constexpr float HALF_PI = PI * 0.5f;
constexpr float QUARTER_PI = PI * 0.25f;
constexpr float RAD_TO_DEG = 180.0f / PI;
constexpr float DEG_TO_RAD = PI * 0.0055555557f;

// Position, direction or RGBA colour. Geometry uses x, y, z; w is carried
// along or zeroed as each operation says.
struct Vec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr Vec4() = default;
    constexpr Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr Vec4(const Vec4& b) = default;
    // Copies x, y and z only: a point assigned into a homogeneous vector
    // keeps the target's w (the light's positional/directional flag).
    Vec4& operator=(const Vec4& b) {
        x = b.x;
        y = b.y;
        z = b.z;
        return *this;
    }

    // w of the result is 0.
    Vec4 operator-(const Vec4& b) const { return Vec4(x - b.x, y - b.y, z - b.z, 0.0f); }
    Vec4 cross(const Vec4& b) const {
        return Vec4(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x, 0.0f);
    }
    float dot3(const Vec4& b) const { return x * b.x + y * b.y + z * b.z; }
    // In place on x, y, z; returns the factor applied.
    float normalize() {
        const float r = fastInvSqrt(x * x + y * y + z * z);
        x *= r;
        y *= r;
        z *= r;
        return r;
    }
    void toArray(float out[4]) const {
        out[0] = x;
        out[1] = y;
        out[2] = z;
        out[3] = w;
    }

    static const Vec4 ZERO;
    static const Vec4 UNIT_X;
    static const Vec4 UNIT_Y;
    static const Vec4 UNIT_Z;
};

inline const Vec4 Vec4::ZERO{0.0f, 0.0f, 0.0f, 0.0f};
inline const Vec4 Vec4::UNIT_X{1.0f, 0.0f, 0.0f, 0.0f};
inline const Vec4 Vec4::UNIT_Y{0.0f, 1.0f, 0.0f, 0.0f};
inline const Vec4 Vec4::UNIT_Z{0.0f, 0.0f, 1.0f, 0.0f};

// Bounding sphere: centre (w unused) and radius.
struct Sphere {
    Vec4 centre;
    float radius = 0.0f;
};

// The plane a x + b y + c z + d = 0 with (a, b, c) in normal (w unused).
struct Plane {
    Vec4 normal;
    float d = 0.0f;
};

struct Matrix4 {
    float m[16];

    Matrix4() { setIdentity(); }

    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }

    // this x other; neither operand changes.
    Matrix4 multiply(const Matrix4& other) const;

    void setIdentity();
    // Identity with (x, y, z) at indices 3, 7, 11.
    void setTranslation(float x, float y, float z);
    void setRotationX(float a);
    void setRotationY(float a);
    void setRotationZ(float a);
    // GLU's viewing matrix, row-major; reads x, y, z of each argument.
    void setLookAt(const Vec4& eye, const Vec4& target, const Vec4& up);
    // Up derived from world Y.
    void setLookAt(const Vec4& eye, const Vec4& target);

    // The same matrix in OpenGL's column order.
    Matrix4 transposed() const;

    static Matrix4 identity() { return Matrix4(); }
    static Matrix4 translation(float x, float y, float z) {
        Matrix4 t;
        t.setTranslation(x, y, z);
        return t;
    }
};

}  // namespace nv
