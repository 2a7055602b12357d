#pragma once
// Overlay text: a monospaced font drawn from a texture holding a 16 x 16 grid
// of glyph cells, one cell per character code from 32 upwards, one textured
// quad per character. A print draws all its quads with one array draw (the
// same corners and cell coordinates drawGlyph gives one quad immediately);
// the arrays are the font's own, so printing allocates nothing.
//
// The texture and its render state come from a shader of the engine's shader
// registry, so the look of the text is set by the material script, not here.
// The font does not own that shader. It does not wrap, interpret control
// characters or choose a colour: the caller's current GL colour is the text
// colour, and the point given to print is the bottom-left corner of the
// first character, in the overlay's pixel coordinates (y grows downward).
#include "platform/Text.h"

#include <cstdint>

namespace nv {

class Shader;

class Font {
public:
    // Takes the shader of that name from the engine (registered or created).
    Font(const char* shaderName, int32_t glyphSize, int32_t advance);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // printf-style; a null format draws nothing. At most 255 characters are drawn.
    void print(int32_t x, int32_t y, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
    void drawGlyph(int32_t x, int32_t y, char c) const;

    // Lighting off for the overlay text / back on for the scene, through the cache.
    static void begin();
    static void end();

    // Called before the shader is destroyed; the next print asks the engine
    // for the shader by its name again, so the text keeps its look.
    void forgetShader(const Shader* s);

    // Left edge u and top edge v of the cell of character c.
    void cellOf(char c, float& u, float& v) const;

    float cellSize = 0.0625f;
    int32_t glyphSize;
    int32_t advance;
    Shader* shader = nullptr;  // not owned: the shader registry's

private:
    // The quads of one print as arrays: four corners and cell corners each.
    void drawQuads(int32_t x, int32_t y, const char* text, size_t length);

    char shaderName_[256] = {};
    bool refetch_ = false;
    int32_t corners_[kLineSize * 8] = {};
    float cells_[kLineSize * 8] = {};
};

}  // namespace nv
