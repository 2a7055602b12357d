/*
 * Places scene objects by editing their row-major transform, and the light by editing its own
 * position vector. The base class writes the matrix directly, while the light overrides the same
 * operations and leaves its transform alone. Light::apply hands the current colours and position
 * to GL, so later changes show only after another call. The marker cube goes through the engine's
 * state cache and needs an engine to draw.
 */
#include "scene/SceneObject.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"

#include <cstring>

namespace nv {

SceneObject::SceneObject() = default;
SceneObject::~SceneObject() = default;

void SceneObject::lookAt(const Vec4&, const Vec4&, const Vec4&) {}
void SceneObject::reservedA(int32_t) {}
void SceneObject::reservedB(int32_t, int32_t, int32_t) {}

// This call is virtual, so a class that overrides only the three-float form gets both.
void SceneObject::translate(const Vec4& d) { translate(d.x, d.y, d.z); }

void SceneObject::translate(float x, float y, float z) {
    // After a quarter turn about z that takes x to y, translate(1, 0, 0) moves the object one unit
    // along world y.
    transform = transform.multiply(Matrix4::translation(x, y, z));
}

// The qualified name bypasses virtual dispatch: an override of the three-float form is not reached
// from here.
void SceneObject::setPosition(const Vec4& p) { SceneObject::setPosition(p.x, p.y, p.z); }

void SceneObject::setPosition(float x, float y, float z) {
    transform[3] = x;
    transform[7] = y;
    transform[11] = z;
}

Vec4 SceneObject::getPosition() const { return Vec4(transform[3], transform[7], transform[11], 0.0f); }

void SceneObject::setName(const char* text) {
    // Clearing all 32 bytes first guarantees the final NUL, as at most 31 are copied. The text
    // must not point into name itself, which is already wiped by then.
    std::memset(name, 0, sizeof name);
    if (!text) return;
    const size_t n = strnlen(text, kSceneObjectNameSize - 1);
    std::memcpy(name, text, n);
}

Light::Light(GLenum id) : lightId(id) {}

void Light::apply() {
    float v[4];
    ambient.toArray(v);
    glLightfv(lightId, GL_AMBIENT, v);
    diffuse.toArray(v);
    glLightfv(lightId, GL_DIFFUSE, v);
    specular.toArray(v);
    glLightfv(lightId, GL_SPECULAR, v);
    position.toArray(v);
    glLightfv(lightId, GL_POSITION, v);
    // Nothing turns a light off again, so once is enough (no redundant call per frame).
    if (!enabled) {
        glEnable(lightId);
        enabled = true;
    }
}

void Light::setDirectional(int32_t flag) {
    directional = flag;
    position.w = flag ? 0.0f : 1.0f;
}

void Light::draw() {
    EngineContext* e = engineContext();
    if (!e) return;
    GlState& gl = e->gl;
    gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
    // The corner table does not wind all faces the same way, so culling would drop some of them.
    gl.setCullFace(false);
    gl.setLighting(false);
    gl.setTexture2D(false);
    gl.setDepthWrite(true);
    gl.setDepthTest(true);

    // Sign triples per face, four corners each.
    static const signed char kCorners[24][3] = {
        {+1, +1, +1}, {+1, +1, -1}, {+1, -1, -1}, {+1, -1, +1}, {-1, +1, +1}, {-1, +1, -1},
        {-1, -1, -1}, {-1, -1, +1}, {+1, +1, +1}, {+1, +1, -1}, {-1, +1, -1}, {-1, +1, +1},
        {+1, -1, +1}, {+1, -1, -1}, {-1, -1, -1}, {-1, -1, +1}, {+1, +1, +1}, {-1, +1, +1},
        {-1, -1, +1}, {+1, -1, +1}, {+1, +1, -1}, {-1, +1, -1}, {-1, -1, -1}, {+1, -1, -1},
    };
    float colour[4];
    diffuse.toArray(colour);
    glBegin(GL_QUADS);
    glColor4fv(colour);
    // The corners lie 0.1 from the position on each axis, giving a cube with edges of 0.2.
    for (const auto& c : kCorners)
        glVertex3f(position.x + (c[0] > 0 ? 0.1f : -0.1f), position.y + (c[1] > 0 ? 0.1f : -0.1f),
                   position.z + (c[2] > 0 ? 0.1f : -0.1f));
    glEnd();

    gl.setLighting(true);
    gl.setTexture2D(true);
}

void Light::translate(const Vec4& d) { Light::translate(d.x, d.y, d.z); }

void Light::translate(float x, float y, float z) {
    position.x += x;
    position.y += y;
    position.z += z;
}

void Light::setPosition(const Vec4& p) { Light::setPosition(p.x, p.y, p.z); }

// w is left alone, so a directional light stays directional and the three values become its
// direction.
void Light::setPosition(float x, float y, float z) {
    position.x = x;
    position.y = y;
    position.z = z;
}

Vec4 Light::getPosition() const { return position; }

}  // namespace nv
