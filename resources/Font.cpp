#include "resources/Font.h"

#include "core/EngineContext.h"
#include "core/GlExt.h"
#include "platform/Text.h"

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
    size_t length = std::strlen(text);
    for (size_t i = 0; i < length; ++i) drawGlyph(x + advance * static_cast<int32_t>(i), y, text[i]);
}

void Font::begin() {
    if (EngineContext* e = engineContext()) e->gl.setLighting(false);
}

void Font::end() {
    if (EngineContext* e = engineContext()) e->gl.setLighting(true);
}

}  // namespace nv
