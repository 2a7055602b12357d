#include "tools/fontbake/FontBake.h"

#include "platform/RegularFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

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
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

bool refuse(std::string* problem, const std::string& why) {
    if (problem)
        *problem = why;
    return false;
}

// Glyph coverage of one cell, 0 to 1, clipped to the cell's interior so no
// ink reaches a neighbour when the texture is filtered.
void drawCoverage(const FT_Bitmap& bm, int left, int top, const FontBakeSettings& s, std::vector<float>& cov) {
    const int n = s.cellSize;
    for (unsigned r = 0; r < bm.rows; ++r) {
        for (unsigned c = 0; c < bm.width; ++c) {
            const int x = s.penX + left + int(c);
            const int y = s.baseline - top + int(r);
            if (x < 1 || y < 1 || x >= n - 1 || y >= n - 1)
                continue;
            const uint8_t a = bm.buffer[ptrdiff_t(r) * bm.pitch + ptrdiff_t(c)];
            cov[size_t(y) * size_t(n) + size_t(x)] = std::max(cov[size_t(y) * size_t(n) + size_t(x)], a / 255.0f);
        }
    }
}

// The outline: the coverage spread over a disc with a soft rim.
std::vector<float> dilate(const std::vector<float>& cov, int n, float radius) {
    std::vector<float> out(cov.size(), 0.0f);
    const int reach = int(std::ceil(radius + 0.5f));
    for (int y = 1; y < n - 1; ++y) {
        for (int x = 1; x < n - 1; ++x) {
            float best = 0.0f;
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= n || sy >= n)
                        continue;
                    const float d = std::sqrt(float(dx * dx + dy * dy));
                    const float weight = std::clamp(radius + 0.5f - d, 0.0f, 1.0f);
                    best = std::max(best, cov[size_t(sy) * size_t(n) + size_t(sx)] * weight);
                }
            }
            out[size_t(y) * size_t(n) + size_t(x)] = best;
        }
    }
    return out;
}

}  // namespace

bool bakeFontAtlas(const std::string& fontPath, const FontBakeSettings& s, RgbaImage& out, std::string* problem) {
    FreeTypeFace ft;
    if (FT_Init_FreeType(&ft.library) != 0)
        return refuse(problem, "cannot start FreeType");
    // Read here rather than by FreeType: only a regular file, never blocking.
    FileProblem why = FileProblem::None;
    if (!readRegularFile(fontPath, kMaxFontFileSize, ft.bytes, &why))
        return refuse(problem, "cannot read the font " + fontPath + ": " + describe(why));
    if (FT_New_Memory_Face(ft.library, reinterpret_cast<const FT_Byte*>(ft.bytes.data()),
                           FT_Long(ft.bytes.size()), 0, &ft.face) != 0)
        return refuse(problem, "cannot read the font " + fontPath);
    if (FT_Set_Pixel_Sizes(ft.face, 0, FT_UInt(s.pixelSize)) != 0)
        return refuse(problem, "the font has no size " + std::to_string(s.pixelSize));

    const int n = s.cellSize;
    out.width = out.height = kColumns * n;
    out.pixels.assign(size_t(out.width) * size_t(out.height) * 4, 0);
    for (int ch = s.firstChar; ch <= s.lastChar; ++ch) {
        if (FT_Load_Char(ft.face, FT_ULong(ch), FT_LOAD_DEFAULT) != 0)
            return refuse(problem, "the font cannot draw character " + std::to_string(ch));
        const FT_GlyphSlot g = ft.face->glyph;
        // A slightly heavier fill keeps the light strokes readable at the
        // overlay's reduced size.
        if (g->format == FT_GLYPH_FORMAT_OUTLINE && s.embolden > 0)
            FT_Outline_Embolden(&g->outline, FT_Pos(s.embolden));
        if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0)
            return refuse(problem, "the font cannot draw character " + std::to_string(ch));
        std::vector<float> cov(size_t(n) * size_t(n), 0.0f);
        drawCoverage(g->bitmap, g->bitmap_left, g->bitmap_top, s, cov);
        const std::vector<float> rim = dilate(cov, n, s.outline);

        const int k = ch - 32;
        const int cellX = (k % kColumns) * n, cellY = (k / kColumns) * n;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const float fill = cov[size_t(y) * size_t(n) + size_t(x)];
                const float alpha = std::max(fill, rim[size_t(y) * size_t(n) + size_t(x)]);
                // White fill over a black rim, as straight colour.
                const float grey = alpha > 0.0f ? fill / alpha : 0.0f;
                uint8_t* p = &out.pixels[(size_t(cellY + y) * size_t(out.width) + size_t(cellX + x)) * 4];
                p[0] = p[1] = p[2] = uint8_t(std::lround(grey * 255.0f));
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
