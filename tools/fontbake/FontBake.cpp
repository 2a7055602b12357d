#include "tools/fontbake/FontBake.h"

#include "platform/RegularFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace nv {
namespace {

constexpr int kColumns = 16;
constexpr uint64_t kMaxFontFileSize = 64u << 20;

// Releases the library and the face on every path.
struct FreeTypeFace {
    std::string bytes;  // the font file; FreeType reads it in place
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeTypeFace() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

bool refuse(std::string* problem, const std::string& why) {
    if (problem) *problem = why;
    return false;
}

// Glyph ink of one cell in screen pixels, 0 to 1, kept between the halo's
// width and the advance, so that the halo never reaches past the advance.
// Ink on the cell's top or bottom row (an underscore) keeps the halo it has room for.
void drawInk(const FT_Bitmap& bm, int left, int top, const FontBakeSettings& s,
             std::vector<float>& ink) {
    const int n = s.glyphSize;
    for (unsigned r = 0; r < bm.rows; ++r) {
        const uint8_t* row = bm.buffer + ptrdiff_t(r) * bm.pitch;
        for (unsigned c = 0; c < bm.width; ++c) {
            const int x = s.penX + left + int(c);
            const int y = s.baseline - top + int(r);
            if (x < s.halo || x >= s.advance || y < 0 || y >= n) continue;
            const float a = bm.pixel_mode == FT_PIXEL_MODE_MONO ? float((row[c / 8] >> (7 - c % 8)) & 1)
                                                                : float(row[c]) / 255.0f;
            float& at = ink[size_t(y) * size_t(n) + size_t(x)];
            at = std::max(at, a);
        }
    }
}

// The halo: the ink spread over a square of the given reach.
std::vector<float> spread(const std::vector<float>& ink, int n, int reach) {
    std::vector<float> out(ink.size(), 0.0f);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float best = 0.0f;
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx >= 0 && sy >= 0 && sx < n && sy < n)
                        best = std::max(best, ink[size_t(sy) * size_t(n) + size_t(sx)]);
                }
            out[size_t(y) * size_t(n) + size_t(x)] = best;
        }
    return out;
}

// Scalable fonts take the pixel size; bitmap fonts their nearest strike.
bool setSize(FT_Face face, int pixelWidth, int pixelSize) {
    if (FT_IS_SCALABLE(face))
        return FT_Set_Pixel_Sizes(face, FT_UInt(pixelWidth), FT_UInt(pixelSize)) == 0;
    int best = -1;
    for (int i = 0; i < face->num_fixed_sizes; ++i)
        if (best < 0 || std::abs(face->available_sizes[i].height - pixelSize) <
                            std::abs(face->available_sizes[best].height - pixelSize))
            best = i;
    return best >= 0 && FT_Select_Size(face, best) == 0;
}

}  // namespace

std::vector<int> texelToPixel(int cellSize, int glyphSize) {
    std::vector<int> map(size_t(std::max(cellSize, 0)), 0);
    for (int j = 0; j < cellSize; ++j) {
        // Pixel p's centre samples the cell at (p + 0.5) * cellSize / glyphSize texels.
        const double centre = j + 0.5;
        int best = 0;
        double bestDistance = 1e30;
        for (int p = 0; p < glyphSize; ++p) {
            const double d = std::fabs((p + 0.5) * cellSize / glyphSize - centre);
            if (d < bestDistance) {
                bestDistance = d;
                best = p;
            }
        }
        map[size_t(j)] = best;
    }
    return map;
}

bool bakeFontAtlas(const std::string& fontPath, const FontBakeSettings& s, RgbaImage& out,
                   std::string* problem) {
    if (s.cellSize < 1 || s.glyphSize < 1 || s.advance < 1)
        return refuse(problem, "the cell, glyph and advance sizes must be positive");
    FreeTypeFace ft;
    if (FT_Init_FreeType(&ft.library) != 0) return refuse(problem, "cannot start FreeType");
    // Read here rather than by FreeType: only a regular file, never blocking.
    FileProblem why = FileProblem::None;
    if (!readRegularFile(fontPath, kMaxFontFileSize, ft.bytes, &why))
        return refuse(problem, "cannot read the font " + fontPath + ": " + describe(why));
    if (FT_New_Memory_Face(ft.library, reinterpret_cast<const FT_Byte*>(ft.bytes.data()),
                           FT_Long(ft.bytes.size()), 0, &ft.face) != 0)
        return refuse(problem, "cannot read the font " + fontPath);
    if (!setSize(ft.face, s.pixelWidth, s.pixelSize))
        return refuse(problem, "the font has no size " + std::to_string(s.pixelSize));

    const int n = s.glyphSize, cell = s.cellSize;
    const std::vector<int> pixelOf = texelToPixel(cell, n);
    out.width = out.height = kColumns * cell;
    out.pixels.assign(size_t(out.width) * size_t(out.height) * 4, 0);
    for (int ch = s.firstChar; ch <= s.lastChar; ++ch) {
        // Hinted to the pixel grid and drawn in two levels: at this size
        // sharp edges read best, for people and for OCR alike.
        if (FT_Load_Char(ft.face, FT_ULong(ch), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
            return refuse(problem, "the font cannot draw character " + std::to_string(ch));
        const FT_GlyphSlot g = ft.face->glyph;
        std::vector<float> ink(size_t(n) * size_t(n), 0.0f);
        drawInk(g->bitmap, g->bitmap_left, g->bitmap_top, s, ink);
        const std::vector<float> halo = spread(ink, n, s.halo);

        const int k = ch - 32;
        const int cellX = (k % kColumns) * cell, cellY = (k / kColumns) * cell;
        for (int ty = 0; ty < cell; ++ty) {
            for (int tx = 0; tx < cell; ++tx) {
                const size_t i = size_t(pixelOf[size_t(ty)]) * size_t(n) + size_t(pixelOf[size_t(tx)]);
                const float alpha = std::max(ink[i], halo[i]);
                // Ink over halo, as straight colour.
                const float grey =
                    alpha > 0.0f ? (ink[i] * s.ink + (alpha - ink[i]) * s.haloGrey) / alpha : 0.0f;
                uint8_t* p =
                    &out.pixels[(size_t(cellY + ty) * size_t(out.width) + size_t(cellX + tx)) * 4];
                p[0] = p[1] = p[2] = uint8_t(std::lround(std::clamp(grey, 0.0f, 1.0f) * 255.0f));
                p[3] = uint8_t(std::lround(alpha * 255.0f));
            }
        }
    }
    return true;
}

std::vector<uint8_t> encodeTga32(const RgbaImage& image) {
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;  // uncompressed true colour
    tga[12] = uint8_t(image.width & 0xFF);
    tga[13] = uint8_t(image.width >> 8);
    tga[14] = uint8_t(image.height & 0xFF);
    tga[15] = uint8_t(image.height >> 8);
    tga[16] = 32;
    tga[17] = 8;  // eight alpha bits, origin bottom left
    tga.reserve(18 + image.pixels.size());
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            tga.insert(tga.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    return tga;
}

}  // namespace nv
