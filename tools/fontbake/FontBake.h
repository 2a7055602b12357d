#pragma once
// Bakes the overlay font's glyph texture from an outline font with FreeType:
// a 16 x 16 grid of cells, character 32 in the top-left cell, characters 32
// to 126 drawn (the other cells stay transparent), each glyph a light fill
// inside a dark outline so that text reads on the white page and on the
// console's coloured band alike. Writes uncompressed 32-bit TGA with the
// usual bottom-left origin, which is how the engine's TGA reader expects
// rows. It does not choose fonts or read TGA files back.
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

struct FontBakeSettings {
    int cellSize = 16;       // texels per cell side; the atlas is 16 cells wide
    int pixelSize = 11;      // the font's em in texels
    int penX = 2;            // pen position from the cell's left edge
    int baseline = 11;       // baseline row counted from the cell's top
    float outline = 1.5f;    // outline radius in texels
    int embolden = 40;       // extra stroke weight in 1/64 texel
    int firstChar = 32;
    int lastChar = 126;
};

// Straight (not premultiplied) RGBA, rows from top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// False with a reason when the font cannot be read.
bool bakeFontAtlas(const std::string& fontPath, const FontBakeSettings& settings, RgbaImage& out,
                   std::string* problem);

// Uncompressed true-colour TGA (type 2), 32 bits, bottom row first.
std::vector<uint8_t> encodeTga32(const RgbaImage& image);

}  // namespace nv
