#pragma once
// Reads back the text a Font drew from the recorded GL calls: each textured
// quad, drawn immediately (glBegin) or as four vertices of an array draw of
// quads, is decoded into its character (from the cell's texture
// coordinates) and its baseline; consecutive glyphs on one baseline form one
// printed text.
#include "tests/support/GlRecorder.h"

#include <cmath>
#include <string>
#include <vector>

namespace nvtest {

struct Glyph {
    char c;
    int x, y;  // bottom-left corner
};

struct PrintedText {
    int x, y;
    std::string text;
};

inline Glyph glyphAt(double u, double v, int x, int y) {
    int column = static_cast<int>(std::lround(u / 0.0625));
    int row = static_cast<int>(std::lround((1.0 - v) / 0.0625));
    return {static_cast<char>(row * 16 + column + 32), x, y};
}

inline std::vector<Glyph> recordedGlyphs() {
    std::vector<Glyph> out;
    const auto& calls = glrec::calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        const glrec::Call& d = calls[i];
        if (d.name == "glDrawArrays" && d.args[0] == glrec::E(GL_QUADS) && d.vertexSize == 2 &&
            d.texCoordSize == 2 && d.drawnVertices.size() == d.drawnTexCoords.size()) {
            for (size_t q = 0; q + 8 <= d.drawnVertices.size(); q += 8)
                out.push_back(glyphAt(d.drawnTexCoords[q], d.drawnTexCoords[q + 1],
                                      static_cast<int>(d.drawnVertices[q + 6]),
                                      static_cast<int>(d.drawnVertices[q + 7])));
            continue;
        }
        if (calls[i].name != "glBegin") continue;
        std::vector<const glrec::Call*> tex, ver;
        size_t j = i + 1;
        for (; j < calls.size() && calls[j].name != "glEnd"; ++j) {
            if (calls[j].name == "glTexCoord2f") tex.push_back(&calls[j]);
            if (calls[j].name == "glVertex2i") ver.push_back(&calls[j]);
        }
        i = j;
        if (tex.size() != 4 || ver.size() != 4) continue;
        out.push_back(glyphAt(std::stod(tex[0]->args[0]), std::stod(tex[0]->args[1]),
                              std::stoi(ver[3]->args[0]), std::stoi(ver[3]->args[1])));
    }
    return out;
}

// Glyphs on one baseline whose x steps by the advance belong to one text.
inline std::vector<PrintedText> recordedTexts(int advance) {
    std::vector<PrintedText> out;
    for (const Glyph& g : recordedGlyphs()) {
        if (!out.empty() && out.back().y == g.y &&
            out.back().x + advance * static_cast<int>(out.back().text.size()) == g.x)
            out.back().text += g.c;
        else out.push_back({g.x, g.y, std::string(1, g.c)});
    }
    return out;
}

}  // namespace nvtest
