#pragma once
// Bakes the overlay font's glyph texture with FreeType: a 16 x 16 grid of
// cells, character 32 in the top-left cell, characters 32 to 126 drawn (the
// other cells stay transparent), each glyph dark ink inside a light halo, so
// that text reads on the white page, over the drawing and on the console's
// coloured band alike.
//
// Glyphs are drawn pixel for pixel at the size the engine shows a cell
// (glyphSize screen pixels, hinted to that grid), then spread over the
// cell's texels so that each screen pixel of a cell drawn at that size with
// nearest sampling reads back exactly its own pixel: crisp text with no
// resampling blur. Ink stays inside the character's advance and the halo
// one pixel around it, so a neighbour's halo never covers ink. Writes
// uncompressed 32-bit TGA with the usual bottom-left origin, which is how the
// engine's TGA reader expects rows. It does not choose fonts or read TGA
// files back.
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

struct FontBakeSettings {
    int cellSize = 16;    // texels per cell side; the atlas is 16 cells wide
    int glyphSize = 12;   // screen pixels a cell is drawn at
    int advance = 7;      // screen pixels from one character to the next
    int pixelSize = 11;   // the font's em in screen pixels, upright
    int pixelWidth = 10;  // and across (0: the same); a little narrower fits the advance
    int penX = 1;         // pen position from the cell's left edge, pixels
    int baseline = 9;     // baseline row counted from the cell's top, pixels
    int halo = 1;         // light rim around the ink, pixels
    float ink = 0.0f;     // grey of the glyphs, 0 black .. 1 white
    float haloGrey = 1.0f;
    int firstChar = 32;
    int lastChar = 126;
};

// The cell texel that holds screen pixel p's value, for each texel along a
// cell side: the pixel whose centre, drawn at glyphSize, falls nearest the
// texel's centre.
std::vector<int> texelToPixel(int cellSize, int glyphSize);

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
