// Drawing meshes: the per-frame draw, the normals overlay, the outlines, the
// frustum test and the planar shadow.
#include "scene/Camera.h"
#include "scene/GlMatrix.h"
#include "scene/Mesh.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "material/Shader.h"
#include "resources/VertexArrayMemory.h"

#include <algorithm>

namespace nv {
namespace {

bool canLockArrays(const GlState& gl) {
    return gl.caps.supports_compiled_arrays && glLockArraysEXT && glUnlockArraysEXT;
}

// Texture units GL really has; stages beyond them are not addressed.
int usableUnits(const GlState& gl) {
    if (!gl.caps.supports_multitexture) return 1;
    return std::clamp(gl.caps.max_texture_units, 1, kMaxTextureUnits);
}

GLenum unit(int i) { return static_cast<GLenum>(GL_TEXTURE0_ARB + i); }

}  // namespace

Matrix4 planarShadowMatrix(const Plane& plane, const Vec4& light) {
    const float p[4] = {plane.normal.x, plane.normal.y, plane.normal.z, plane.d};
    const float l[4] = {light.x, light.y, light.z, light.w};
    const float dot = p[0] * l[0] + p[1] * l[1] + p[2] * l[2] + p[3] * l[3];
    Matrix4 s;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) s[4 * r + c] = (r == c ? dot : 0.0f) - l[r] * p[c];
    return s;
}

void Mesh::draw() {
    EngineContext* e = engineContext();
    if (!e) return;
    GlState& gl = e->gl;
    const VertexArrayMemory* memory = e->vertexMemory();
    const bool systemMemory = !memory || memory->location == 0;
    const bool lock = canLockArrays(gl);

    glPushMatrix();
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glNormalPointer(GL_FLOAT, 12, renderNormals);
    glVertexPointer(3, GL_FLOAT, 12, renderPositions);

    // Arrays inside the vertex array range are read by the card directly;
    // anything else is locked (compiled) for the draw.
    const bool outsideRange = !systemMemory && localArrays;
    const bool locked = lock && (systemMemory || outsideRange);
    if (outsideRange) glDisableClientState(GL_VERTEX_ARRAY_RANGE_NV);
    if (locked) glLockArraysEXT(0, static_cast<GLsizei>(vertexCount));

    gl.setLighting(true);
    e->setShader(shader);

    // Matrix 0 exists only with vertex programs; elsewhere the load would
    // land on the modelview.
    if (gl.caps.supports_vertex_program) {
        glMatrixMode(GL_MATRIX0_ARB);
        loadTransposeMatrix(transform);
        glMatrixMode(GL_MODELVIEW);
    }

    const int stages =
        shader ? std::min(std::clamp(shader->nbstages, 0, MAX_SHADER_STAGES), usableUnits(gl)) : 0;
    for (int i = 0; i < stages; ++i) {
        gl.setClientActiveTextureUnit(unit(i));
        gl.setActiveTextureUnit(unit(i));
        if (!shader->stages[static_cast<size_t>(i)].tcgen_enabled) {
            gl.setTexCoordArray(true);
            glTexCoordPointer(2, GL_FLOAT, 8, renderTexCoords);
        } else {
            gl.setTexCoordArray(false);
        }
    }

    multTransposeMatrix(transform);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * triangleCount), GL_UNSIGNED_INT,
                   indices.data());

    if (locked) glUnlockArraysEXT();
    if (outsideRange) glEnableClientState(GL_VERTEX_ARRAY_RANGE_NV);
    e->frame_polygons += static_cast<int32_t>(triangleCount);

    if (e->draw_normals) {
        e->setVertexProgram(nullptr);
        e->setShader(nullptr);
        gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
        gl.setLighting(false);
        gl.setTexture2D(false);
        glColor3f(1.0f, 1.0f, 1.0f);
        const size_t count =
            std::min<size_t>(vertexCount, std::min(positions.size(), normals.size()) / 3);
        for (size_t v = 0; v < count; ++v) {
            const float* p = &positions[3 * v];
            const float* n = &normals[3 * v];
            const float tip[3] = {p[0] + n[0], p[1] + n[1], p[2] + n[2]};
            glBegin(GL_LINES);
            glVertex3fv(p);
            glVertex3fv(tip);
            glEnd();
        }
        gl.setLighting(true);
        gl.setTexture2D(true);
    }
    glPopMatrix();
}

void Mesh::drawOutlines(const Matrix4& view, const OutlineStyle& style) {
    EngineContext* e = engineContext();
    if (!e || triangleCount == 0) return;
    // The build checked every index against the vertex count; the edges it
    // made stay valid while the counts and the positions' size do.
    if (!edges.builtFor(vertexCount, triangleCount) && !buildEdges()) return;
    if (positions.size() < 3 * static_cast<size_t>(vertexCount)) return;
    const Vec4 eye = eyeInObjectSpace(view, transform);
    edges.find(eye, outline_);
    const size_t contours = outline_.contours.size(), lines = contours + outline_.creases.size();
    if (lines == 0) return;

    // Each vertex's tone, made once per adjacency and style.
    if (toneBuild_ != edges.builds || toneGrey_ != style.grey || toneSpread_ != style.greySpread) {
        outlineTones_.resize(edges.welded.size());
        for (size_t v = 0; v < outlineTones_.size(); ++v) {
            const float grey = style.grey + style.greySpread * (2.0f * outlineJitter(edges.welded[v]) - 1.0f);
            outlineTones_[v] = static_cast<uint8_t>(std::clamp(grey, 0.0f, 1.0f) * 255.0f + 0.5f);
        }
        toneBuild_ = edges.builds;
        toneGrey_ = style.grey;
        toneSpread_ = style.greySpread;
    }

    // Both ends of every line, contours first: moved towards the eye along
    // the line of sight, tinted by their welded vertex.
    outlinePoints_.resize(6 * lines);
    outlineColours_.resize(8 * lines);
    const float keep = 1.0f - style.pull;
    float* p = outlinePoints_.data();
    uint8_t* c = outlineColours_.data();
    auto end = [&](uint32_t v) {
        const float* at = &positions[3 * size_t{v}];
        *p++ = eye.x + (at[0] - eye.x) * keep;
        *p++ = eye.y + (at[1] - eye.y) * keep;
        *p++ = eye.z + (at[2] - eye.z) * keep;
        const uint8_t g = outlineTones_[v];
        *c++ = g;
        *c++ = g;
        *c++ = g;
        *c++ = 255;
    };
    for (const std::vector<uint32_t>* list : {&outline_.contours, &outline_.creases})
        for (uint32_t i : *list) {
            end(edges.edges[i].a);
            end(edges.edges[i].b);
        }

    GlState& gl = e->gl;
    e->setVertexProgram(nullptr);
    e->setShader(nullptr);
    gl.setLighting(false);
    gl.setDepthTest(true);
    gl.setBlend(false);
    // The mesh's arrays are sized for its vertices: none of them may stay on
    // for the lines' longer ones (the mirror knows which are on). Ends with
    // unit 0 active.
    const int units = usableUnits(gl);
    for (int i = units; i-- > 0;) {
        const size_t k = static_cast<size_t>(i);
        if (gl.texcoord_array_on[k]) {
            gl.setClientActiveTextureUnit(unit(i));
            gl.setTexCoordArray(false);
        }
        if (i == 0 || gl.texture2d_on[k] || gl.texture3d_on[k]) {
            gl.setActiveTextureUnit(unit(i));
            gl.setTexture2D(false);
            gl.setTexture3D(false);
        }
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    const VertexArrayMemory* memory = e->vertexMemory();
    const bool inRange = memory && memory->location != 0;
    if (inRange) glDisableClientState(GL_VERTEX_ARRAY_RANGE_NV);
    glVertexPointer(3, GL_FLOAT, 12, outlinePoints_.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 4, outlineColours_.data());

    glPushMatrix();
    multTransposeMatrix(transform);
    if (contours > 0) {
        glLineWidth(style.contourWidth);
        glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(2 * contours));
    }
    if (lines > contours) {
        glLineWidth(style.creaseWidth);
        glDrawArrays(GL_LINES, static_cast<GLsizei>(2 * contours),
                     static_cast<GLsizei>(2 * (lines - contours)));
    }
    glPopMatrix();
    glLineWidth(1.0f);
    glDisableClientState(GL_COLOR_ARRAY);
    if (inRange) glEnableClientState(GL_VERTEX_ARRAY_RANGE_NV);
}

void Mesh::drawIfVisible(const Frustum& frustum) {
    const Vec4 at = getPosition();
    Sphere s;
    s.centre = Vec4(bounds.centre.x + at.x, bounds.centre.y + at.y, bounds.centre.z + at.z, 0.0f);
    s.radius = bounds.radius;
    if (frustum.isSphereVisible(s)) draw();
}

void Mesh::drawPlanarShadow(const Plane& plane, const SceneObject& light) {
    EngineContext* e = engineContext();
    if (!e) return;
    GlState& gl = e->gl;
    const Matrix4 s = planarShadowMatrix(plane, light.getPosition());

    gl.setDepthTest(true);
    gl.setDepthWrite(false);
    gl.setLighting(false);
    const int units = std::clamp(gl.caps.max_texture_units, 1, kMaxTextureUnits);
    for (int i = 0; i < units; ++i) {
        gl.setActiveTextureUnit(unit(i));
        gl.setTexture2D(false);
    }
    gl.setStencilTest(true);
    gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
    glPolygonOffset(-2.0f, -1.0f);
    glEnable(GL_POLYGON_OFFSET_FILL);
    gl.setBlend(true);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    const bool lock = canLockArrays(gl);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, renderPositions);
    if (lock) glLockArraysEXT(0, static_cast<GLsizei>(vertexCount));
    // Each pixel darkens once per stencil clear.
    glStencilFunc(GL_NOTEQUAL, 1, 0xFFFFFFFFu);
    glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
    glColor4f(0.0f, 0.0f, 0.0f, 0.5f);

    glPushMatrix();
    const Matrix4 columns = s.transposed();
    glMultMatrixf(columns.m);
    multTransposeMatrix(transform);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * triangleCount), GL_UNSIGNED_INT,
                   indices.data());
    glPopMatrix();

    e->frame_polygons += static_cast<int32_t>(triangleCount);
    if (lock) glUnlockArraysEXT();
    glDisable(GL_POLYGON_OFFSET_FILL);
    gl.setStencilTest(false);
    gl.setDepthWrite(true);
}

void MeshGroup::drawAll() {
    for (uint32_t i = 0; i < meshCount; ++i) meshes[i].draw();
}

void MeshGroup::drawOutlines(const Matrix4& view, const OutlineStyle& style) {
    for (uint32_t i = 0; i < meshCount; ++i) meshes[i].drawOutlines(view, style);
}

void MeshGroup::drawVisible(const Frustum& frustum) {
    for (uint32_t i = 0; i < meshCount; ++i) meshes[i].drawIfVisible(frustum);
}

}  // namespace nv
