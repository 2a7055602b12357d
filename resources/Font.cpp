#include "resources/Font.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "platform/Text.h"
#include "resources/VertexArrayMemory.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nv {

Font::Font(const char* shaderName, int32_t glyphSize, int32_t advance)
    : glyphSize(glyphSize), advance(advance) {
    if (shaderName) std::snprintf(shaderName_, sizeof shaderName_, "%s", shaderName);
    if (EngineContext* e = engineContext()) shader = e->getShader(shaderName_);
}

Font::~Font() = default;

void Font::forgetShader(const Shader* s) {
    if (!s || s != shader) return;
    shader = nullptr;
    refetch_ = true;
}

void Font::cellOf(char c, float& u, float& v) const {
    // Codes above 127 count as negative: their cells lie outside the texture.
    int32_t k = static_cast<int32_t>(static_cast<signed char>(c)) - 32;
    int32_t column = k % 16;
    int32_t row = k / 16;
    u = static_cast<float>(column) * cellSize;
    v = 1.0f - static_cast<float>(row) * cellSize;
}

void Font::drawGlyph(int32_t x, int32_t y, char c) const {
    float u, v;
    cellOf(c, u, v);
    glBegin(GL_QUADS);
    glTexCoord2f(u, v);
    glVertex2i(x, y - glyphSize);
    glTexCoord2f(u + cellSize, v);
    glVertex2i(x + glyphSize, y - glyphSize);
    glTexCoord2f(u + cellSize, v - cellSize);
    glVertex2i(x + glyphSize, y);
    glTexCoord2f(u, v - cellSize);
    glVertex2i(x, y);
    glEnd();
}

void Font::print(int32_t x, int32_t y, const char* format, ...) {
    if (!format) return;
    EngineContext* e = engineContext();
    if (e) {
        if (refetch_) {
            refetch_ = false;
            shader = e->getShader(shaderName_);
        }
        e->setShader(shader);
        e->gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
    }
    char text[kLineSize];
    va_list ap;
    va_start(ap, format);
    const int n = formatLine(text, format, ap);
    va_end(ap);
    if (n <= 0) return;
    const size_t length = std::strlen(text);
    if (!e) {
        for (size_t i = 0; i < length; ++i) drawGlyph(x + advance * static_cast<int32_t>(i), y, text[i]);
        return;
    }
    drawQuads(x, y, text, length);
}

void Font::drawQuads(int32_t x, int32_t y, const char* text, size_t length) {
    EngineContext* e = engineContext();
    GlState& gl = e->gl;
    for (size_t i = 0; i < length; ++i) {
        const int32_t left = x + advance * static_cast<int32_t>(i);
        float u, v;
        cellOf(text[i], u, v);
        // drawGlyph's corners, in its order.
        int32_t* p = corners_ + 8 * i;
        float* t = cells_ + 8 * i;
        p[0] = left, p[1] = y - glyphSize, t[0] = u, t[1] = v;
        p[2] = left + glyphSize, p[3] = y - glyphSize, t[2] = u + cellSize, t[3] = v;
        p[4] = left + glyphSize, p[5] = y, t[4] = u + cellSize, t[5] = v - cellSize;
        p[6] = left, p[7] = y, t[6] = u, t[7] = v - cellSize;
    }
    // Only the arrays of this draw may be on: a mesh's stay sized for its vertices.
    for (int unit = kMaxTextureUnits; unit-- > 1;)
        if (gl.texcoord_array_on[static_cast<size_t>(unit)]) {
            gl.setClientActiveTextureUnit(GL_TEXTURE0_ARB + static_cast<GLenum>(unit));
            gl.setTexCoordArray(false);
        }
    gl.setClientActiveTextureUnit(GL_TEXTURE0_ARB);
    gl.setTexCoordArray(true);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    // Arrays outside a vertex array range cannot be read while it is on.
    const VertexArrayMemory* memory = e->vertexMemory();
    const bool inRange = memory && memory->location != 0;
    if (inRange) glDisableClientState(GL_VERTEX_ARRAY_RANGE_NV);
    glVertexPointer(2, GL_INT, 0, corners_);
    glTexCoordPointer(2, GL_FLOAT, 0, cells_);
    glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(4 * length));
    if (inRange) glEnableClientState(GL_VERTEX_ARRAY_RANGE_NV);
}

void Font::begin() {
    if (EngineContext* e = engineContext()) e->gl.setLighting(false);
}

void Font::end() {
    if (EngineContext* e = engineContext()) e->gl.setLighting(true);
}

}  // namespace nv
