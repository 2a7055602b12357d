#include "tools/nvtam/Tam.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nv {

uint32_t sliceOfTone(const HatchLevels& levels, uint32_t tone, uint32_t level) {
    const uint32_t d = levels.levels[level].depth;
    return std::min(tone >> level, d - 1);
}

const uint8_t* tonePixels(const HatchLevels& levels, uint32_t tone, uint32_t level) {
    return levels.levels[level].slice(sliceOfTone(levels, tone, level));
}

double toneCoverage(const HatchLevels& levels, uint32_t tone, uint32_t level) {
    const HatchLevel& l = levels.levels[level];
    const uint8_t* p = tonePixels(levels, tone, level);
    const size_t n = size_t(l.size) * l.size;
    size_t covered = 0;
    for (size_t i = 0; i < n; ++i) covered += p[i] != 255;
    return static_cast<double>(covered) / static_cast<double>(n);
}

TamImage contactSheet(const HatchLevels& levels, const std::vector<uint32_t>& tones) {
    TamImage img;
    if (levels.empty() || tones.empty()) return img;
    const uint32_t size = levels.size, g = kSheetGap;
    const uint32_t count = static_cast<uint32_t>(tones.size());
    img.width = count * size + (count + 1) * g;
    std::vector<uint32_t> rowTop;
    uint32_t y = g;
    for (const HatchLevel& l : levels.levels) {
        rowTop.push_back(y);
        y += l.size + g;
    }
    img.height = y;
    img.grey.assign(size_t(img.width) * img.height, kSheetGround);
    const size_t stride = img.width;
    for (uint32_t L = 0; L < levels.levels.size(); ++L) {
        const uint32_t s = levels.levels[L].size;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* src = tonePixels(levels, tones[i], L);
            uint8_t* dst = img.grey.data() + size_t(rowTop[L]) * stride + g + i * (size + g);
            for (uint32_t row = 0; row < s; ++row) std::memcpy(dst + row * stride, src + size_t(row) * s, s);
        }
    }
    return img;
}

std::string coverageCsv(const HatchLevels& levels) {
    std::string out = "tone,level,coverage\n";
    char line[64];
    for (uint32_t t = 0; t < levels.depth; ++t)
        for (uint32_t L = 0; L < levels.levels.size(); ++L) {
            std::snprintf(line, sizeof line, "%u,%u,%.6f\n", t, L, toneCoverage(levels, t, L));
            out += line;
        }
    return out;
}

bool parseTones(const std::string& text, uint32_t depth, std::vector<uint32_t>& out,
                std::string& problem) {
    out.clear();
    if (text == "all") {
        for (uint32_t t = 0; t < depth; ++t) out.push_back(t);
        return true;
    }
    auto number = [](const std::string& s, uint32_t& v) {
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        v = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
        return true;
    };
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        const size_t dash = item.find('-');
        uint32_t a = 0, b = 0;
        const bool ok = dash == std::string::npos
                            ? number(item, a) && number(item, b)
                            : number(item.substr(0, dash), a) && number(item.substr(dash + 1), b);
        if (!ok || a > b) {
            problem = "'" + item + "' is not a tone or a range of tones";
            out.clear();
            return false;
        }
        if (b >= depth) {
            problem = "tone " + std::to_string(b) + " is not below the depth " + std::to_string(depth);
            out.clear();
            return false;
        }
        for (uint32_t t = a; t <= b; ++t) out.push_back(t);
        start = comma + 1;
    }
    return !out.empty();
}

}  // namespace nv
