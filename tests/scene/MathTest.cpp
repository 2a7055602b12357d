#include "scene/Math.h"

#include <gtest/gtest.h>

#include <cmath>

using nv::Matrix4;
using nv::Vec4;

namespace {

void expectRow(const Matrix4& m, int row, float a, float b, float c, float d, float tol = 1e-5f) {
    EXPECT_NEAR(m[4 * row + 0], a, tol) << "row " << row;
    EXPECT_NEAR(m[4 * row + 1], b, tol) << "row " << row;
    EXPECT_NEAR(m[4 * row + 2], c, tol) << "row " << row;
    EXPECT_NEAR(m[4 * row + 3], d, tol) << "row " << row;
}

TEST(Math, AngleConstantsAreTheSinglePrecisionValues) {
    struct Case {
        const char* name;
        float value, expected;
    } cases[] = {
        {"TWO_PI", nv::TWO_PI, 6.2831855f},
        {"HALF_PI", nv::HALF_PI, 1.5707964f},
        {"QUARTER_PI", nv::QUARTER_PI, 0.78539819f},
        {"RAD_TO_DEG", nv::RAD_TO_DEG, 57.295776f},
        {"DEG_TO_RAD", nv::DEG_TO_RAD, 0.017453294f},
        // The half-turn the demonstration uses is not the stored pi.
        {"DEG_TO_RAD x 180", nv::DEG_TO_RAD * 180.0f, 3.1415930f},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
    EXPECT_NE(nv::DEG_TO_RAD * 180.0f, nv::PI);
}

TEST(Math, FastInvSqrtKeepsItsApproximation) {
    struct Case {
        float in, expected, tol;
    } cases[] = {{1.0f, 0.99831f, 1e-5f}, {25.0f, 0.19969f, 1e-5f}, {0.0f, 1.98e19f, 1e17f}};
    for (const Case& c : cases) EXPECT_NEAR(nv::fastInvSqrt(c.in), c.expected, c.tol) << c.in;
    EXPECT_TRUE(std::isfinite(nv::fastInvSqrt(0.0f)));
    EXPECT_TRUE(std::isfinite(nv::fastInvSqrt(-0.0f)));
}

TEST(Math, Vec4AssignmentKeepsTargetW) {
    Vec4 a(0, 0, 0, 9);
    const Vec4 b(1, 2, 3, 4);
    a = b;
    EXPECT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 2.0f);
    EXPECT_EQ(a.z, 3.0f);
    EXPECT_EQ(a.w, 9.0f);
    const Vec4 c(b);
    EXPECT_EQ(c.w, 4.0f);
    EXPECT_EQ((b - Vec4(1, 1, 1, 1)).w, 0.0f);
    EXPECT_EQ(b.cross(Vec4(0, 0, 1, 7)).w, 0.0f);
}

TEST(Math, NormalizeUsesTheFastReciprocal) {
    Vec4 v(3, 4, 0, 7);
    EXPECT_NEAR(v.normalize(), 0.19969f, 1e-5f);
    EXPECT_NEAR(v.x, 0.59907f, 1e-5f);
    EXPECT_NEAR(v.y, 0.79876f, 1e-5f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.w, 7.0f);
    Vec4 zero(0, 0, 0, 5);
    zero.normalize();
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
    EXPECT_EQ(zero.w, 5.0f);
}

TEST(Math, MultiplyIsRowMajorAndNotCommutative) {
    Matrix4 r;
    r.setRotationX(0.7f);
    const Matrix4 t = Matrix4::translation(1, 2, 3);
    const Matrix4 rt = r.multiply(t), tr = t.multiply(r);
    EXPECT_NEAR(rt[3], r[0] * 1 + r[1] * 2 + r[2] * 3 + r[3], 1e-6f);
    EXPECT_NEAR(rt[7], r[4] * 1 + r[5] * 2 + r[6] * 3 + r[7], 1e-6f);
    EXPECT_NE(rt[7], tr[7]);
    EXPECT_EQ(tr[7], 2.0f);
    Matrix4 y;
    y.setRotationY(nv::HALF_PI);
    EXPECT_NEAR(y[2], 1.0f, 1e-6f);  // sin at row 0, column 2
    EXPECT_NEAR(y[8], -1.0f, 1e-6f);
    Matrix4 z;
    z.setRotationZ(nv::HALF_PI);
    EXPECT_NEAR(z[1], -1.0f, 1e-6f);
    EXPECT_NEAR(z[4], 1.0f, 1e-6f);
}

TEST(Math, LookAtWithUpShowsTheNormalisationError) {
    Matrix4 m;
    m.setLookAt(Vec4(0, 0, 5, 0), Vec4(0, 0, 0, 0), Vec4(0, 1, 0, 0));
    expectRow(m, 0, 0.99832f, 0, 0, 0);
    expectRow(m, 1, 0, 0.99832f, 0, 0);
    expectRow(m, 2, 0, 0, 0.99845f, -4.99224f);
    expectRow(m, 3, 0, 0, 0, 1);
}

TEST(Math, LookAtWithoutUpTakesTheVerticalBranchOnlyWhenExact) {
    Matrix4 m;
    // D.y is 0.99845, not 1: the general branch, whose up vector vanishes.
    m.setLookAt(Vec4(0, 5, 0, 0), Vec4(0, 0, 0, 0));
    expectRow(m, 0, 0, 0, 0, 0);
    expectRow(m, 1, 0, 0, 0, 0);
    expectRow(m, 2, 0, 0.99845f, 0, -4.99224f);

    m.setLookAt(Vec4(13.6f, 7.7f, 11.8f, 0), Vec4(0, -2, -5, 0));
    expectRow(m, 2, 0.57351f, 0.40905f, 0.70845f, -19.30904f, 1e-4f);
    // Up is world Y made perpendicular to the view, so it leans back.
    EXPECT_NEAR(m[4] / m[5], -0.25760f / 0.91231f, 1e-3f);
    EXPECT_NEAR(m[6] / m[5], -0.31822f / 0.91231f, 1e-3f);
    EXPECT_EQ(m[15], 1.0f);
}

}  // namespace
