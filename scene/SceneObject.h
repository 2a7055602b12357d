#pragma once
// Things placed in the scene, and the light.
//
// SceneObject holds a row-major transform and a 32-character name and
// declares the operations that move, place and draw an object: translate
// multiplies on the right (moves along the object's own axes), setPosition
// writes the world translation (indices 3, 7, 11). Light drives one
// fixed-function GL light: its place is its homogeneous `position`, not the
// transform, and it can draw a small unlit marker cube through the engine's
// GL state cache. Destroying a light does not disable the GL light.
#include "core/gl.h"
#include "scene/Math.h"

#include <cstdint>

namespace nv {

constexpr int kSceneObjectNameSize = 32;

class SceneObject {
public:
    SceneObject();
    virtual ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    virtual void lookAt(const Vec4& eye, const Vec4& target, const Vec4& up);
    virtual void reservedA(int32_t a);
    virtual void reservedB(int32_t a, int32_t b, int32_t c);
    virtual void draw() = 0;
    virtual void translate(const Vec4& d);
    virtual void translate(float x, float y, float z);
    virtual void setPosition(const Vec4& p);
    virtual void setPosition(float x, float y, float z);
    // (transform[3], transform[7], transform[11], 0) here.
    virtual Vec4 getPosition() const;

    // Copies at most 31 characters; null clears the name.
    void setName(const char* text);
    const char* registryName() const { return name; }

    Matrix4 transform;
    char name[kSceneObjectNameSize] = {};
};

class Light : public SceneObject {
public:
    explicit Light(GLenum lightId);

    // Colours and position to GL, then enables the light. Call after the
    // camera is applied, so that the position is taken in world space.
    void apply();
    // Nonzero: directional (position.w = 0); zero: positional (w = 1).
    void setDirectional(int32_t flag);

    // The marker cube at the light's position, in the diffuse colour.
    void draw() override;
    void translate(const Vec4& d) override;
    void translate(float x, float y, float z) override;
    void setPosition(const Vec4& p) override;
    void setPosition(float x, float y, float z) override;
    // All four components, w included.
    Vec4 getPosition() const override;

    Vec4 ambient{1.0f, 1.0f, 1.0f, 1.0f};
    Vec4 diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vec4 specular{1.0f, 1.0f, 1.0f, 1.0f};
    Vec4 position{0.0f, 0.0f, 0.0f, 1.0f};
    int32_t directional = 0;
    GLenum lightId;
    bool enabled = false;  // GL has been told to enable the light
};

}  // namespace nv
